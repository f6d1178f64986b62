// Microphone self-diagnosis with scripted meter levels per measuring step.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "actions_fakes.h"
#include "test_wait.h"
#include "voz_diag.h"

namespace qva {
namespace {

using test::ActionsRig;
using test::J;
using test::obj;
using test::same_json;

// In milliseconds and fixed, so that heartbeat ages in the tests are exact.
constexpr std::uint64_t kNow = 1700000000000;

// A chain that notes the diagnosis step each apply saw and can fail at one.
class StepChain : public test::FakeChain {
public:
    // Must be set before the first apply, which reads the step through it.
    VozDiagRecord* record = nullptr;
    std::vector<int> steps;
    int fail_at_step = -1;
    EqapoApplyResult apply_eqapo(Backend& b, BackendState& s) override {
        const int step = voz_diag_step(*record);
        // The step is noted before the scripted failure, so a failed apply appears in the list
        // too.
        steps.push_back(step);
        if (step == fail_at_step) return EqapoApplyResult::failure("Equalizer APO no está instalado.");
        return FakeChain::apply_eqapo(b, s);
    }
};

// Replaces the Backend of ActionsRig with one that uses StepChain and a meter whose level depends
// on the current step. Clock, sleep, thread start and log come from env, so a run finishes at once
// with repeatable numbers. The inherited chain is no longer connected; tests look at steps.
struct DiagRig : ActionsRig {
    VozDiagRecord record;
    std::shared_ptr<StepChain> steps = std::make_shared<StepChain>();
    std::map<int, std::optional<double>> level_at_step{{1, -30.0}, {2, -70.0}, {3, -60.0}};
    std::vector<std::string> logged;
    int sleeps = 0;
    VozDiagEnv env;

    DiagRig() {
        steps->record = &record;
        BackendInit init;
        init.install_dir = dir.path();
        init.data_dir = dir.path();
        init.platform = pf;
        init.chain = steps;
        init.documents.state_doc = J(R"({"device": null})");
        backend = Backend::create(std::move(init));
        pf->add_capture("mic", "Micrófono USB", true);
        pf->status = obj({{"beat", kNow - 100}});
        // The step is read through steps->record, so a test that points StepChain at another
        // record gets matching levels. A step without an entry in the map yields no level and the
        // error text.
        pf->level = [this](const std::string&) {
            MicLevelReading r;
            r.level = level_at_step[voz_diag_step(*steps->record)];
            if (!r.level) r.error = "sin captura";
            return r;
        };
        env.clock = [] { return kNow; };
        // Checks the interval between readings but does not wait, so sleeps counts the readings
        // taken.
        env.sleep = [this](std::chrono::milliseconds d) {
            EXPECT_EQ(d.count(), 100);
            ++sleeps;
        };
        env.start_thread = [](std::function<void()> fn) {
            fn();  // run in place: the test sees the finished record
            return true;
        };
        env.log = [this](std::string_view line) { logged.emplace_back(line); };
    }
    JsonValue run() {
        // The reply still says running although the in-place thread has already finished; the
        // record read next has the result.
        EXPECT_TRUE(same_json(voz_diag_post_with(*backend, record, env), J(R"({"ok": true, "running": true})")));
        return voz_diag_get_from(record);
    }
};

TEST(VozDiag, VerdictTable) {
    using O = std::optional<double>;
    // The arguments are the base level, the levels at steps 2 and 3, and whether the heartbeat is
    // fresh. A missing base decides first, whatever the others are.
    EXPECT_EQ(diag_verdict(std::nullopt, O(-50), O(-50), true), "sin_senal");
    EXPECT_EQ(diag_verdict(O(-30), std::nullopt, O(-60), true), "apo_no_procesa");
    // From -30 to -49.9 is a drop of 19.9 dB, just short of the 20 dB needed at step 2.
    EXPECT_EQ(diag_verdict(O(-30), O(-49.9), O(-60), true), "apo_no_procesa");
    EXPECT_EQ(diag_verdict(O(-30), O(-50), O(-45), true), "todo_ok");        // exactly 20 dB and 15 dB pass
    EXPECT_EQ(diag_verdict(O(-30), O(-50), O(-44.9), true), "vst_no_carga");  // 14.9 dB
    EXPECT_EQ(diag_verdict(O(-30), O(-50), std::nullopt, true), "vst_no_carga");
    // Both drops are sufficient, so the stale heartbeat is what decides here.
    EXPECT_EQ(diag_verdict(O(-30), O(-50), O(-45), false), "vst_sin_medidor");
    // The limit is exclusive: 2999 ms old is fresh, 3000 ms is not.
    EXPECT_TRUE(beat_is_fresh(double(kNow - 2999), kNow));
    EXPECT_FALSE(beat_is_fresh(double(kNow - 3000), kNow));
}

TEST(VozDiag, CompleteRunMeasuresEachStepAndRestoresTheConfiguration) {
    DiagRig rig;
    EXPECT_TRUE(same_json(voz_diag_get_from(rig.record), J(R"({"ok": true, "running": false, "step": "", "result": null})")));
    const JsonValue got = rig.run();
    // The step text keeps the label of the last measurement after the run, while the numeric step
    // goes back to 0.
    EXPECT_TRUE(same_json(got, J(R"({"ok": true, "running": false, "step": "QV Voz −30 dB",
        "result": {"verdict": "todo_ok", "base": -30.0, "native": -70.0, "vst": -60.0, "shm": true,
                   "mic": "Micrófono USB", "app_err": null}})")));
    EXPECT_EQ(rig.steps->steps, (std::vector<int>{1, 2, 3, 0}));  // the normal configuration written again
    EXPECT_EQ(voz_diag_step(rig.record), 0);
    // 10 + 15 + 10 + 15 + 15 + 15 readings, each followed by a 100 ms sleep.
    EXPECT_EQ(rig.sleeps, 80);
    ASSERT_EQ(rig.logged.size(), 1u);
    // The log line writes levels as Some(...) when present and None when missing, as the silent
    // microphone case below shows.
    EXPECT_EQ(rig.logged[0], "QV Voz diagnóstico (Micrófono USB): base Some(-30.0) dB, Equalizer APO −40 → Some(-70.0), "
                             "QV Voz −30 → Some(-60.0), memoria true → todo_ok");
    // The run's final status request carries no recording request.
    EXPECT_EQ(rig.pf->rec_requests.back(), std::nullopt);
}

TEST(VozDiag, ScriptedOutcomes) {
    struct Case {
        const char* name;
        std::optional<double> l1, l2, l3;
        std::uint64_t beat_age;
        const char* verdict;
    };
    const Case cases[] = {
        {"drop of exactly 20 dB", -30.0, -50.0, -45.5, 100, "todo_ok"},
        {"no drop at step 2", -30.0, -30.5, -60.0, 100, "apo_no_procesa"},
        {"14.9 dB at step 3", -30.0, -50.0, -44.9, 100, "vst_no_carga"},
        {"heartbeat 3000 ms old", -30.0, -70.0, -60.0, 3000, "vst_sin_medidor"},
        {"silent microphone", std::nullopt, std::nullopt, std::nullopt, 100, "sin_senal"},
    };
    // Each case gets its own rig, because the logged lines, noted steps and record would otherwise
    // carry over.
    for (const auto& c : cases) {
        DiagRig rig;
        rig.level_at_step = {{1, c.l1}, {2, c.l2}, {3, c.l3}};
        rig.pf->status = obj({{"beat", kNow - c.beat_age}});
        const JsonValue result = rig.run()["result"];
        EXPECT_EQ(result["verdict"], c.verdict) << c.name;
        // Without a base level the result holds null for it and passes on the meter's error text.
        if (!c.l1) {
            EXPECT_TRUE(result["base"].is_null());
            EXPECT_EQ(result["app_err"], "sin captura");
            EXPECT_NE(rig.logged.at(0).find("base None dB"), std::string::npos) << rig.logged.at(0);
        }
    }
}

TEST(VozDiag, MedianTakesTheUpperMiddle) {
    DiagRig rig;
    // Four of the ten readings have a level. Sorted they are -40, -30, -20, -10; with an even
    // count the upper of the two middle values is taken, so the median is -20.
    std::vector<std::optional<double>> script = {-10.0, std::nullopt, -40.0, -20.0, -30.0, std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    std::size_t k = 0;
    // at() throws if more readings are asked for than were scripted; 1000 ms at 100 ms apart must
    // take exactly ten.
    rig.pf->level = [&](const std::string&) { return MicLevelReading{script.at(k++), std::nullopt}; };
    EXPECT_EQ(measure_level(*rig.backend, "mic", 1000, rig.env), std::optional<double>(-20.0));
    EXPECT_EQ(k, 10u);
    k = 0;
    script.assign(10, std::nullopt);
    // Ten readings without a level give no median rather than some low number.
    EXPECT_EQ(measure_level(*rig.backend, "mic", 1000, rig.env), std::nullopt);
    k = 0;
    // 99 ms does not hold one full interval, so the meter is not asked at all and k stays 0.
    EXPECT_EQ(measure_level(*rig.backend, "mic", 99, rig.env), std::nullopt);
    EXPECT_EQ(k, 0u);
}

TEST(VozDiag, ShortResults) {
    {
        DiagRig rig;
        // With no capture device the run skips the measuring steps; the single apply noted is the
        // one for step 0.
        rig.pf->capture = JsonValue::array();
        EXPECT_TRUE(same_json(rig.run()["result"], J(R"({"verdict": "sin_mic"})")));
        EXPECT_EQ(rig.steps->steps, std::vector<int>{0});
    }
    {
        DiagRig rig;
        // A failure at step 1 passes on the chain's message; at steps 2 and 3, tested next, the
        // result has only the verdict.
        rig.steps->fail_at_step = 1;
        EXPECT_TRUE(same_json(rig.run()["result"], J(R"({"verdict": "error", "error": "Equalizer APO no está instalado."})")));
    }
    for (int step : {2, 3}) {
        DiagRig rig;
        rig.steps->fail_at_step = step;
        const JsonValue got = rig.run();
        EXPECT_TRUE(same_json(got["result"], J(R"({"verdict": "error"})"))) << step;
        EXPECT_EQ(got["running"], false);
        // The normal configuration is written again even though the run broke off, so no test
        // setting stays behind.
        EXPECT_EQ(rig.steps->steps.back(), 0);
        EXPECT_TRUE(rig.logged.empty());
    }
}

TEST(VozDiag, RunningRefusesSecondStartAndFailedThreadResets) {
    DiagRig rig;
    {
        // Marks a run as active by hand; the scope frees the record's mutex before the post is
        // made.
        std::lock_guard<std::mutex> lock(rig.record.mu);
        rig.record.running = true;
    }
    // The refused start answers just like a successful one, so the empty list of applies is what
    // shows that no second run began.
    EXPECT_TRUE(same_json(voz_diag_post_with(*rig.backend, rig.record, rig.env), J(R"({"ok": true, "running": true})")));
    EXPECT_TRUE(rig.steps->steps.empty());
    {
        std::lock_guard<std::mutex> lock(rig.record.mu);
        rig.record.running = false;
    }
    // A thread that cannot start must not leave the record running for ever.
    rig.env.start_thread = [](std::function<void()>) { return false; };
    EXPECT_TRUE(same_json(voz_diag_post_with(*rig.backend, rig.record, rig.env), J(R"({"ok": false})")));
    EXPECT_TRUE(same_json(voz_diag_get_from(rig.record), J(R"({"ok": true, "running": false, "step": "", "result": null})")));
    rig.env.start_thread = [](std::function<void()> fn) { fn(); return true; };
    // After the failed start the same record still accepts a run and completes it.
    EXPECT_EQ(rig.run()["result"]["verdict"], "todo_ok");
}

TEST(VozDiag, RealThreadKeepsTheBackendAlive) {
    auto rig = std::make_unique<DiagRig>();
    // start_thread keeps its default here, so the run happens on a real thread; only waiting, time
    // and log are replaced.
    VozDiagEnv env = default_voz_diag_env();
    env.sleep = [](std::chrono::milliseconds) {};
    env.clock = [] { return kNow; };
    env.log = [](std::string_view) {};
    // Shared with the thread, which may outlive this scope's Backend reference.
    auto record = std::make_shared<VozDiagRecord>();
    // Chain and meter must follow this record, not the rig's own, or they would see step 0
    // throughout.
    rig->steps->record = record.get();
    EXPECT_EQ(voz_diag_post_with(*rig->backend, *record, env)["ok"], true);
    std::weak_ptr<Backend> weak = rig->backend->weak();
    rig->backend.reset();  // the thread's own reference keeps it alive
    // The weak reference expires only once the thread has let go of the Backend, so this also
    // waits for the run before its result is read.
    EXPECT_TRUE(qvtest::wait_until([&] { return weak.expired(); }));
    EXPECT_EQ(voz_diag_get_from(*record)["result"]["verdict"], "todo_ok");
}


// Requests keep coming while the thread measures: the page polls, settings
// change and every apply reads the step; nothing waits on the thread.
TEST(VozDiag, RequestsDuringARunOnARealThread) {
    auto rig = std::make_shared<DiagRig>();
    auto record = std::make_shared<VozDiagRecord>();
    rig->steps->record = record.get();
    VozDiagEnv env = default_voz_diag_env();
    // Keeps the number of readings but shortens each wait: 80 sleeps of 200 µs make a run of at
    // least 16 ms, long enough for requests to overlap with it.
    env.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    env.clock = [] { return kNow; };
    env.log = [](std::string_view) {};
    ASSERT_EQ(voz_diag_post_with(*rig->backend, *record, env)["ok"], true);
    // Requests keep coming until the run has ended; how long that takes
    // depends on the build and the machine, so only a generous deadline
    // bounds the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool running = true;
    while (running && std::chrono::steady_clock::now() < deadline) {
        running = voz_diag_get_from(*record)["running"].get<bool>();
        // Leaving before the post matters, as a post on an idle record starts a new run. Should
        // the run end between this check and the post, another one begins and the loop waits for
        // that too.
        if (!running) break;
        voz_diag_post_with(*rig->backend, *record, env);  // refused while running
        {
            auto g = rig->backend->lock_state();
            // Applied under the state lock while the run may be at any step. These calls add to
            // the noted steps as well, so that list is not compared here.
            rig->backend->chain().apply_eqapo(*rig->backend, *g);
        }
        // A moment between requests, as the page leaves between its polls: a
        // lock taken again at once may never come free for the run's thread
        // on a busy machine (locks promise no fairness).
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(running) << "the diagnosis run did not end";
    EXPECT_EQ(voz_diag_get_from(*record)["result"]["verdict"], "todo_ok");
    std::weak_ptr<Backend> weak = rig->backend->weak();
    rig->backend.reset();
    // Waits for the thread to drop its Backend before the rig and the record leave scope.
    EXPECT_TRUE(qvtest::wait_until([&] { return weak.expired(); }));
}

} // namespace
} // namespace qva
