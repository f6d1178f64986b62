/*
 * Checks that a report of an active party holds back updates for fifteen seconds, and that an
 * inactive one lifts the block at once. Times are passed in, so the first part needs no waiting;
 * the end uses the shared object and the real clock.
 */
#include <gtest/gtest.h>

#include "party_activity.h"
#include "json_reader.h"

using namespace qva;
using namespace std::chrono_literals;

TEST(PartyActivity, BlocksUpdatesWhileActiveAndFifteenSecondsAfterTheLastReport) {
    PartyActivity p;
    // Starting 1000 s in leaves room for the earlier reading below.
    const auto t0 = PartyActivity::Clock::time_point{} + 1000s;
    EXPECT_FALSE(p.blocks_updates(t0));  // nothing reported yet
    p.report(*parse_json_document_lenient(R"({"active": true})"), t0);
    EXPECT_TRUE(p.blocks_updates(t0));
    EXPECT_TRUE(p.blocks_updates(t0 + 14s));
    EXPECT_TRUE(p.blocks_updates(t0 + 14999ms));
    // The limit is exclusive: 14999 ms still blocks, 15 s does not.
    EXPECT_FALSE(p.blocks_updates(t0 + 15s));
    EXPECT_TRUE(p.blocks_updates(t0 - 1s));  // a clock that reads earlier than the report
    for (const char* body : {R"({"active": false})", R"({"active": 0})", R"({})", R"([true])", R"("active")"}) {
        // Each case starts from an active state, so the body under test is what ends the block.
        p.report(*parse_json_document_lenient(R"({"active": 1})"), t0);
        ASSERT_TRUE(p.blocks_updates(t0));
        p.report(*parse_json_document_lenient(body), t0);
        EXPECT_FALSE(p.blocks_updates(t0)) << body;
    }
    set_party_active(*parse_json_document_lenient(R"({"active": "yes"})"));
    EXPECT_TRUE(party_activity().blocks_updates(PartyActivity::Clock::now()));
    // A null report also ends the block and leaves the shared state inactive.
    set_party_active(JsonValue());
    EXPECT_FALSE(party_activity().blocks_updates(PartyActivity::Clock::now()));
}
