// The external link whitelist and the session token.
#include <gtest/gtest.h>

#include <set>

#include "link_target.h"
#include "session_token.h"

namespace qva {
namespace {

// The lookup matches a key exactly: another case, a trailing space, an empty key, a URL or a
// target's own name gives no value.
TEST(LinkTarget, Whitelist) {
    EXPECT_EQ(link_target("sound"), "mmsys.cpl");
    EXPECT_EQ(link_target("recording"), "mmsys.cpl,,1");
    EXPECT_EQ(link_target("dts"), "ms-windows-store://pdp/?productid=9PJ0NKL8MCSJ");
    EXPECT_EQ(link_target("site"), std::string(MakerLinks::site_origin) + "/audio/");
    EXPECT_TRUE(link_target("news")->ends_with("/audio/changelog.html"));
    EXPECT_TRUE(link_target("mail")->starts_with("mailto:"));
    for (const char* key : {"Sound", "", "sound ", "https://x", "mmsys.cpl"}) EXPECT_FALSE(link_target(key)) << key;
    // A page suffix such as ",,1" still counts as a control panel target, while a name one letter
    // short and a settings URI do not.
    EXPECT_TRUE(opens_with_control("mmsys.cpl,,1"));
    EXPECT_FALSE(opens_with_control("mmsys.cp"));
    EXPECT_FALSE(opens_with_control("ms-settings:sound"));
}

TEST(SessionTokenTest, RandomHexAndConstantTimeCompare) {
    std::set<std::string> seen;
    // Fifty draws go into a set, so a single repeated token would leave fewer than 50 entries in
    // it.
    for (int i = 0; i < 50; ++i) {
        auto t = make_session_token();
        ASSERT_TRUE(t);
        ASSERT_EQ(t->size(), 32u);
        for (char c : *t) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *t;
        seen.insert(*t);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    // A shorter string that is a prefix of the other still compares unequal.
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
    EXPECT_FALSE(constant_time_equal("abc", "ABC"));
}

}  // namespace
}  // namespace qva
