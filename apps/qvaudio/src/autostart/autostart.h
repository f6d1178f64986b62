// Start with Windows: the start-up scheduled task "QV Audio", created
// through PowerShell and queried and deleted through schtasks. The page, the
// tray, the start-up maintenance and the uninstaller all go through the
// functions below; the backend reaches them through AutostartOps so that
// tests can put their own answers in place.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json_value.h"
#include "process_run.h"

namespace qva {

// {"ok", "msg"}: creates or replaces the task.
JsonValue autostart_enable();
// {"ok", "msg"}: deletes the task (success when it is gone anyway).
JsonValue autostart_disable();
// {"supported": true, "enabled", "msg"}: whether the task exists; when
// schtasks could not start or did not answer within its time limit, "ok":
// false follows, with the reason in "msg".
JsonValue autostart_query();
// The program the task starts: root\qvaudio.exe when it exists, else the
// running program, else root\qvaudio.exe anyway.
std::string autostart_exe_path();

struct AutostartOps {
    std::function<JsonValue()> enable;
    std::function<JsonValue()> disable;
    std::function<JsonValue()> query;
};

// The three functions above.
AutostartOps system_autostart_ops();

// How long an answer of the task query is given again without asking.
inline constexpr std::chrono::milliseconds kAutostartAnswerLife{3000};

// The task query for callers that may come in floods (GET /api/autostart
// needs no token, so any local program can call it): one query runs at a
// time, callers that arrive meanwhile share its answer, and an answer younger
// than its life is given again without asking. A failed answer (a query that
// hung, could not start or threw) reaches the callers that waited for it and
// is not given again.
class AutostartStatusCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit AutostartStatusCache(std::function<JsonValue()> query, Clock now = std::chrono::steady_clock::now,
                                  std::chrono::milliseconds life = kAutostartAnswerLife);
    JsonValue get();
    // The task was just changed: no answer from before the change is given
    // again (a query still running then is not kept either).
    void forget();
    // Tests stop the clock of the process's own cache.
    void set_clock(Clock now);

private:
    void finish(std::unique_lock<std::mutex>& lock, const JsonValue& answer);

    std::function<JsonValue()> query_;
    Clock now_;
    std::chrono::milliseconds life_;
    std::mutex mu_;
    std::condition_variable done_;
    bool running_ = false;
    std::uint64_t changes_ = 0;    // forget() calls so far
    std::uint64_t finished_ = 0;   // queries ended so far
    std::uint64_t last_changes_ = 0;  // changes_ when the last query began
    JsonValue last_;               // the last query's answer
    bool kept_ = false;            // last_ may be given again until kept_until_
    std::chrono::steady_clock::time_point kept_until_{};
};

// The process's cache over autostart_query; enabling and disabling through
// the functions above make it forget.
AutostartStatusCache& shared_autostart_status();

// ---- The pieces behind them, with the programs they run given

inline constexpr std::string_view kTaskName = "QV Audio";
inline constexpr std::string_view kAutostartOnText =
    "QV Audio se abrir\xC3\xA1 en la bandeja al iniciar Windows y aplicar\xC3\xA1 tu preset.";
inline constexpr std::string_view kAutostartOffText = "QV Audio ya no se abrir\xC3\xA1 al iniciar Windows.";

inline constexpr std::string_view kAutostartQueryFailedText =
    "No se pudo consultar el inicio con Windows. Vuelve a intentarlo.";

// The query's answer when it could not be asked: "ok": false and the reason.
JsonValue autostart_query_failure(std::string reason);
// Whether a query's answer is such a failure (or no answer at all).
bool autostart_answer_failed(const JsonValue& answer);

// The two command-line tools, as the process runners start them.
struct TaskTools {
    std::function<RunResult(const std::vector<std::string>&)> powershell = run_powershell;
    std::function<RunResult(const std::vector<std::string>&)> schtasks = run_schtasks;
};

// A text made safe to stand between single quotes in PowerShell: every
// character PowerShell takes for a single quote (' and U+2018 to U+201B) is
// doubled, so the text can never end the string early.
std::string ps_quote_body(std::string_view text);

// The one-line PowerShell script that registers the task for the program
// `exe` with the working folder `folder`.
std::string autostart_script(std::string_view exe, std::string_view folder);

// The first `n` characters (code points) of the text with white space
// trimmed at both ends.
std::string trimmed_prefix(std::string_view text, std::size_t n);

// "No se pudo quitar el inicio con Windows: " with a reason that is never
// empty: the tool's trimmed output, else its exit code.
std::string disable_failure_text(const RunResult& r);

JsonValue autostart_enable_with(const TaskTools& tools, std::string_view exe, std::string_view folder);
JsonValue autostart_disable_with(const TaskTools& tools);
JsonValue autostart_query_with(const TaskTools& tools);

// The rule of autostart_exe_path over its inputs: `installed` when that file
// exists, else `running` when the system gave it, else `installed`.
std::string choose_autostart_exe(const std::string& installed, bool installed_exists, const std::string& running);

// The running program's full path; empty when the system does not give it.
std::string running_program_path();

}  // namespace qva
