// The start-up task's script, the answers of enable, query and disable for
// each outcome of the tools, and the program path the task registers.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app_log.h"
#include "autostart.h"
#include "sys.h"
#include "value_test_util.h"

namespace qva {
namespace {

std::string fixture(const char* name) {
    return value_test::read_all(qvtest::host_path(QV_TEST_DATA_DIR) / "autostart" / name);
}

// Tools that record their arguments and answer from a queue (the last
// answer repeats).
struct FakeTools {
    std::vector<std::vector<std::string>> ps_calls, st_calls;
    std::vector<RunResult> ps_answers{{0, ""}}, st_answers{{0, ""}};
    TaskTools tools() {
        TaskTools t;
        t.powershell = [this](const std::vector<std::string>& a) { return next(ps_calls, ps_answers, a); };
        t.schtasks = [this](const std::vector<std::string>& a) { return next(st_calls, st_answers, a); };
        return t;
    }
    static RunResult next(std::vector<std::vector<std::string>>& calls, const std::vector<RunResult>& answers,
                          const std::vector<std::string>& a) {
        calls.push_back(a);
        return answers[std::min(calls.size(), answers.size()) - 1];
    }
};

TEST(AutostartScript, GoldenTextsForPlainQuotedPercentAndNonAsciiPaths) {
    struct Case {
        const char* file;
        std::string folder;
    };
    const Case cases[] = {
        {"task_plain.ps1", "C:\\QVAudio"},
        {"task_blanks_quotes.ps1", "C:\\Users\\O'Brien\\QV Audio \xE2\x80\x98" "beta\xE2\x80\x99 \xE2\x80\x9Aok\xE2\x80\x9B"},
        {"task_injection.ps1", "C:\\x';Remove-Item C:\\ -Recurse;'"},
        {"task_percent_nonascii.ps1", "C:\\Users\\Jos\xC3\xA9\\100% QV \xE9\x9F\xB3\xE5\xA3\xB0 \xF0\x9F\x8E\xA7"},
    };
    for (const auto& c : cases) {
        const std::string want = fixture(c.file);
        ASSERT_FALSE(want.empty()) << c.file;
        EXPECT_EQ(autostart_script(c.folder + "\\qvaudio.exe", c.folder), want) << c.file;
        // The script goes to PowerShell as the one argument after -Command.
        FakeTools f;
        autostart_enable_with(f.tools(), c.folder + "\\qvaudio.exe", c.folder);
        ASSERT_EQ(f.ps_calls.size(), 1u);
        EXPECT_EQ(f.ps_calls[0], (std::vector<std::string>{"-Command", want}));
    }
}

TEST(AutostartScript, QuoteBodyDoublesEveryPowerShellSingleQuote) {
    EXPECT_EQ(ps_quote_body("a'b"), "a''b");
    EXPECT_EQ(ps_quote_body("\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9B"),
              "\xE2\x80\x98\xE2\x80\x98\xE2\x80\x99\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B");
    // Neighbours of the quote range and double quotes are not string ends.
    EXPECT_EQ(ps_quote_body("\xE2\x80\x97\xE2\x80\x9C\"%$x`"), "\xE2\x80\x97\xE2\x80\x9C\"%$x`");
    // A text cut inside a character keeps its bytes.
    EXPECT_EQ(ps_quote_body("x\xE2\x80"), "x\xE2\x80");
}

TEST(AutostartEnable, AnswersForSuccessRefusalAndMissingPowerShell) {
    FakeTools f;
    JsonValue r = autostart_enable_with(f.tools(), "C:\\Q\\qvaudio.exe", "C:\\Q");
    EXPECT_EQ(r.dump(), JsonValue({{"ok", true}, {"msg", std::string(kAutostartOnText)}}).dump());

    // A refusal carries the first 200 characters of the trimmed output,
    // counted as characters: 150 two-byte letters and 350 more.
    std::string out = "  \r\n";
    for (int i = 0; i < 150; ++i) out += "\xC3\xB1";
    out += std::string(350, 'x') + "\n";
    f.ps_answers = {{1, out}};
    r = autostart_enable_with(f.tools(), "C:\\Q\\qvaudio.exe", "C:\\Q");
    std::string cut;
    for (int i = 0; i < 150; ++i) cut += "\xC3\xB1";
    cut += std::string(50, 'x');
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["msg"], "No se pudo activar el inicio con Windows (requiere ejecutar QV Audio como administrador). " + cut);

    f.ps_answers = {{-1, "The system cannot find the file specified. (os error 2)"}};
    r = autostart_enable_with(f.tools(), "C:\\Q\\qvaudio.exe", "C:\\Q");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["msg"], "No se pudo crear la tarea: The system cannot find the file specified. (os error 2)");
}

TEST(AutostartQueryAndDisable, AnswersForEachOutcomeOfSchtasks) {
    FakeTools f;
    // Present, absent, schtasks missing.
    EXPECT_EQ(autostart_query_with(f.tools()).dump(), R"({"supported":true,"enabled":true,"msg":""})");
    EXPECT_EQ(f.st_calls.back(), (std::vector<std::string>{"/Query", "/TN", "QV Audio"}));
    f.st_answers = {{1, "ERROR: The system cannot find the file specified."}};
    EXPECT_EQ(autostart_query_with(f.tools()).dump(), R"({"supported":true,"enabled":false,"msg":""})");
    f.st_answers = {{-1, "no schtasks (os error 2)"}};
    EXPECT_EQ(autostart_query_with(f.tools()).dump(),
              R"x({"supported":true,"enabled":false,"msg":"no schtasks (os error 2)","ok":false})x");

    const std::string off = JsonValue({{"ok", true}, {"msg", std::string(kAutostartOffText)}}).dump();
    // Deleted at once: no query follows.
    f = FakeTools{};
    EXPECT_EQ(autostart_disable_with(f.tools()).dump(), off);
    EXPECT_EQ(f.st_calls, (std::vector<std::vector<std::string>>{{"/Delete", "/TN", "QV Audio", "/F"}}));
    // No task to delete: the query finds none, which is what was asked.
    f = FakeTools{};
    f.st_answers = {{1, "ERROR: no task"}, {1, ""}};
    EXPECT_EQ(autostart_disable_with(f.tools()).dump(), off);
    EXPECT_EQ(f.st_calls.size(), 2u);
    // The task stays (no rights): the delete's trimmed output is the reason.
    f = FakeTools{};
    f.st_answers = {{1, "  ERROR: Access is denied.\r\n"}, {0, ""}};
    EXPECT_EQ(autostart_disable_with(f.tools()).dump(),
              JsonValue({{"ok", false}, {"msg", "No se pudo quitar el inicio con Windows: ERROR: Access is denied."}}).dump());
    // schtasks could not start: nothing was removed, and a query that
    // cannot run either proves nothing.
    f = FakeTools{};
    f.st_answers = {{-1, "no schtasks (os error 2)"}};
    EXPECT_EQ(autostart_disable_with(f.tools()).dump(),
              JsonValue({{"ok", false}, {"msg", "No se pudo quitar el inicio con Windows: no schtasks (os error 2)"}}).dump());
    EXPECT_EQ(f.st_calls.size(), 1u);
    // Failures without any output still say why.
    f = FakeTools{};
    f.st_answers = {{1, " \r\n"}, {0, ""}};
    EXPECT_EQ(autostart_disable_with(f.tools())["msg"],
              "No se pudo quitar el inicio con Windows: schtasks termin\xC3\xB3 con el c\xC3\xB3" "digo 1.");
    f = FakeTools{};
    f.st_answers = {{-1, ""}};
    EXPECT_EQ(autostart_disable_with(f.tools())["msg"],
              "No se pudo quitar el inicio con Windows: no se pudo iniciar schtasks.");
}

// A clock the test moves by hand.
struct HandClock {
    std::shared_ptr<std::atomic<long long>> ms = std::make_shared<std::atomic<long long>>(0);
    AutostartStatusCache::Clock fn() const {
        auto m = ms;
        return [m] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m->load())); };
    }
};

// Many callers at once start one query: those that come while it runs
// wait for its answer, those that come later get it while it is young.
TEST(AutostartStatus, ParallelCallersShareOneQuery) {
    HandClock clock;
    std::mutex mu;
    std::condition_variable cv;
    int queries = 0;
    bool release = false;
    AutostartStatusCache cache(
        [&] {
            std::unique_lock lock(mu);
            const int n = ++queries;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            return JsonValue({{"supported", true}, {"enabled", true}, {"msg", "query " + std::to_string(n)}});
        },
        clock.fn());
    constexpr int kCallers = 64;
    std::vector<std::thread> callers;
    std::vector<JsonValue> answers(kCallers);
    for (int i = 0; i < kCallers; ++i) callers.emplace_back([&, i] { answers[i] = cache.get(); });
    {
        // The first query is held until every caller has had time to ask;
        // the verdict does not depend on that time, the clock stands still.
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return queries >= 1; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    for (auto& t : callers) t.join();
    EXPECT_EQ(queries, 1);
    for (const auto& a : answers) EXPECT_EQ(a["msg"], "query 1");

    // Young answers are given again; an old one is asked again.
    clock.ms->store(kAutostartAnswerLife.count() - 1);
    EXPECT_EQ(cache.get()["msg"], "query 1");
    clock.ms->store(kAutostartAnswerLife.count());
    EXPECT_EQ(cache.get()["msg"], "query 2");
    // A change of the task makes the kept answer useless at once.
    cache.forget();
    EXPECT_EQ(cache.get()["msg"], "query 3");
    EXPECT_EQ(queries, 3);
}

// A query that was running while the task changed answers its own callers
// but is not kept for later ones.
TEST(AutostartStatus, AnswerFromBeforeAChangeIsNotKept) {
    HandClock clock;
    std::atomic<int> queries{0};
    AutostartStatusCache* self = nullptr;
    AutostartStatusCache cache(
        [&] {
            const int n = ++queries;
            if (n == 1) self->forget();  // the page switched the task meanwhile
            return JsonValue({{"enabled", n != 1}});
        },
        clock.fn());
    self = &cache;
    EXPECT_EQ(cache.get()["enabled"], false);
    EXPECT_EQ(cache.get()["enabled"], true);
    EXPECT_EQ(cache.get()["enabled"], true);
    EXPECT_EQ(queries.load(), 2);
}

// A query that could not answer (schtasks hung and was ended, did not
// start, or the query threw) is everyone's answer as "ok": false with a
// reason, and the next caller asks again instead of being given it.
TEST(AutostartStatus, FailedAnswersAreGivenOnceAndAskedAgain) {
    HandClock clock;  // stands still: a kept answer would stay young
    int queries = 0;
    std::vector<RunResult> runs = {{-1, "schtasks.exe no respondi\xC3\xB3 en 20 s y se detuvo.", true},
                                   {-1, "no schtasks (os error 2)"},
                                   {0, ""}};
    AutostartStatusCache cache(
        [&] {
            const int n = ++queries;
            if (n == 3) throw std::runtime_error("query failed");
            TaskTools t;
            t.schtasks = [&](const std::vector<std::string>&) { return runs[n == 1 ? 0 : n == 2 ? 1 : 2]; };
            return autostart_query_with(t);
        },
        clock.fn());
    JsonValue a = cache.get();
    EXPECT_EQ(a.dump(), JsonValue({{"supported", true},
                                   {"enabled", false},
                                   {"msg", "schtasks.exe no respondi\xC3\xB3 en 20 s y se detuvo."},
                                   {"ok", false}})
                            .dump());
    EXPECT_EQ(cache.get()["msg"], "no schtasks (os error 2)");
    JsonValue thrown;
    EXPECT_NO_THROW(thrown = cache.get());
    EXPECT_EQ(thrown["ok"], false);
    EXPECT_EQ(thrown["msg"], std::string(kAutostartQueryFailedText));
    EXPECT_EQ(cache.get().dump(), R"({"supported":true,"enabled":true,"msg":""})");
    // A good answer is kept again.
    EXPECT_EQ(cache.get()["enabled"], true);
    EXPECT_EQ(queries, 4);
}

// A delete that failed is no success when nobody could look whether the
// task is still there.
TEST(AutostartDisable, UnansweredQueryIsNoSuccess) {
    FakeTools f;
    f.st_answers = {{1, "ERROR: Access is denied."}, {-1, "schtasks.exe no respondi\xC3\xB3 en 20 s y se detuvo.", true}};
    EXPECT_EQ(autostart_disable_with(f.tools()).dump(),
              JsonValue({{"ok", false}, {"msg", "No se pudo quitar el inicio con Windows: ERROR: Access is denied."}}).dump());
    EXPECT_EQ(f.st_calls.size(), 2u);
}

TEST(AutostartExePath, InstalledProgramElseTheRunningOne) {
    EXPECT_EQ(choose_autostart_exe("C:\\Q\\qvaudio.exe", true, "D:\\dev\\qvaudio.exe"), "C:\\Q\\qvaudio.exe");
    EXPECT_EQ(choose_autostart_exe("C:\\Q\\qvaudio.exe", false, "D:\\dev\\qvaudio.exe"), "D:\\dev\\qvaudio.exe");
    EXPECT_EQ(choose_autostart_exe("C:\\Q\\qvaudio.exe", false, ""), "C:\\Q\\qvaudio.exe");
    // This test program is the running program; qvaudio.exe may sit beside it.
    EXPECT_FALSE(running_program_path().empty());
    const std::filesystem::path installed = app_root() / "qvaudio.exe";
    std::error_code ec;
    EXPECT_EQ(autostart_exe_path(),
              std::filesystem::exists(installed, ec) ? path_utf8(installed) : running_program_path());
}

}  // namespace
}  // namespace qva
