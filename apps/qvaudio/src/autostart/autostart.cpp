#include "autostart.h"

#include <filesystem>
#include <system_error>

#include "app_log.h"

namespace qva {

namespace {

JsonValue step_reply(bool ok, std::string msg) {
    JsonValue r = JsonValue::object();
    r["ok"] = ok;
    r["msg"] = std::move(msg);
    return r;
}

// Length of the UTF-8 sequence that starts with this byte (1 for a stray
// continuation byte, so that a broken text still moves on).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::string ps_quote_body(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
        const std::string_view ch = text.substr(i, n);
        out.append(ch);
        // ' and the four typographic single quotes U+2018..U+201B
        // (E2 80 98..9B) all close a single-quoted PowerShell string.
        const bool quote = ch == "'" || (ch.size() == 3 && static_cast<unsigned char>(ch[0]) == 0xE2 &&
                                         static_cast<unsigned char>(ch[1]) == 0x80 &&
                                         static_cast<unsigned char>(ch[2]) >= 0x98 &&
                                         static_cast<unsigned char>(ch[2]) <= 0x9B);
        if (quote) out.append(ch);
        i += n;
    }
    return out;
}

std::string autostart_script(std::string_view exe, std::string_view folder) {
    std::string s = "$a = New-ScheduledTaskAction -Execute '";
    s += ps_quote_body(exe);
    s += "' -Argument '--startup' -WorkingDirectory '";
    s += ps_quote_body(folder);
    s += "';$t = New-ScheduledTaskTrigger -AtLogOn -User $env:USERNAME; $t.Delay = 'PT20S';"
         "$p = New-ScheduledTaskPrincipal -UserId $env:USERNAME -LogonType Interactive -RunLevel Highest;"
         "$s = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries "
         "-ExecutionTimeLimit ([TimeSpan]::Zero) -MultipleInstances IgnoreNew -StartWhenAvailable;"
         "Register-ScheduledTask -TaskName '";
    s += kTaskName;
    s += "' -Action $a -Trigger $t -Principal $p -Settings $s -Description 'Abre QV Audio en la bandeja del "
         "sistema al iniciar sesion y aplica tu preset.' -Force | Out-Null";
    return s;
}

std::string trimmed_prefix(std::string_view text, std::size_t n) {
    const std::string t = strip_white_space(text);
    std::size_t i = 0;
    for (std::size_t count = 0; i < t.size() && count < n; ++count)
        i += std::min(sequence_length(static_cast<unsigned char>(t[i])), t.size() - i);
    return t.substr(0, i);
}

JsonValue autostart_enable_with(const TaskTools& tools, std::string_view exe, std::string_view folder) {
    const RunResult r = tools.powershell({"-Command", autostart_script(exe, folder)});
    if (r.code == 0) return step_reply(true, std::string(kAutostartOnText));
    if (r.code == -1) return step_reply(false, "No se pudo crear la tarea: " + r.output);
    return step_reply(false,
                      "No se pudo activar el inicio con Windows (requiere ejecutar QV Audio como administrador). " +
                          trimmed_prefix(r.output, 200));
}

JsonValue autostart_query_with(const TaskTools& tools) {
    const RunResult r = tools.schtasks({"/Query", "/TN", std::string(kTaskName)});
    JsonValue q = JsonValue::object();
    q["supported"] = true;
    q["enabled"] = r.code == 0;
    q["msg"] = r.code == -1 ? r.output : std::string();
    // schtasks did not start or hung: nobody knows whether the task exists,
    // and the caller must not take "enabled": false for an answer.
    if (r.code == -1) q["ok"] = false;
    return q;
}

JsonValue autostart_query_failure(std::string reason) {
    JsonValue q = JsonValue::object();
    q["supported"] = true;
    q["enabled"] = false;
    q["msg"] = std::move(reason);
    q["ok"] = false;
    return q;
}

bool autostart_answer_failed(const JsonValue& answer) {
    if (!answer.is_object()) return true;
    const auto it = answer.find("ok");
    return it != answer.end() && *it == false;
}

std::string disable_failure_text(const RunResult& r) {
    std::string reason = trimmed_prefix(r.output, 200);
    if (reason.empty())
        reason = r.code == -1 ? std::string("no se pudo iniciar schtasks.")
                              : "schtasks termin\xC3\xB3 con el c\xC3\xB3" "digo " + std::to_string(r.code) + ".";
    return "No se pudo quitar el inicio con Windows: " + reason;
}

JsonValue autostart_disable_with(const TaskTools& tools) {
    const RunResult r = tools.schtasks({"/Delete", "/TN", std::string(kTaskName), "/F"});
    if (r.code == 0) return step_reply(true, std::string(kAutostartOffText));
    // schtasks did not run at all: the query cannot run either, and its
    // "no task" would only mean that nobody looked.
    if (r.code == -1) return step_reply(false, disable_failure_text(r));
    // A failed delete of a task that is not there is what the user asked for;
    // one whose task nobody could look for is no success.
    const JsonValue q = autostart_query_with(tools);
    if (autostart_answer_failed(q) || q["enabled"] == true) return step_reply(false, disable_failure_text(r));
    return step_reply(true, std::string(kAutostartOffText));
}

std::string choose_autostart_exe(const std::string& installed, bool installed_exists, const std::string& running) {
    if (installed_exists || running.empty()) return installed;
    return running;
}

std::string autostart_exe_path() {
    const std::filesystem::path installed = app_root() / "qvaudio.exe";
    std::error_code ec;
    const bool exists = std::filesystem::exists(installed, ec);
    return choose_autostart_exe(path_utf8(installed), exists, exists ? std::string() : running_program_path());
}

AutostartStatusCache::AutostartStatusCache(std::function<JsonValue()> query, Clock now, std::chrono::milliseconds life)
    : query_(std::move(query)), now_(std::move(now)), life_(life) {}

JsonValue AutostartStatusCache::get() {
    std::unique_lock lock(mu_);
    // A query that began after the last change is running: its answer is
    // this caller's too.
    if (running_ && last_changes_ == changes_) {
        const std::uint64_t awaited = finished_ + 1;
        done_.wait(lock, [&] { return finished_ >= awaited; });
        return last_;
    }
    // At most one query at a time, also after a change.
    done_.wait(lock, [&] { return !running_; });
    if (kept_ && now_() < kept_until_) return last_;
    running_ = true;
    last_changes_ = changes_;
    lock.unlock();
    JsonValue answer;
    try {
        answer = query_();
    } catch (...) {
        // The callers waiting for it get an answer however it ends.
        answer = autostart_query_failure(std::string(kAutostartQueryFailedText));
    }
    finish(lock, answer);
    return answer;
}

void AutostartStatusCache::finish(std::unique_lock<std::mutex>& lock, const JsonValue& answer) {
    lock.lock();
    const auto answered_at = now_();
    running_ = false;
    ++finished_;
    last_ = answer;
    // A failure is shared with the callers that waited for it, never given
    // again: the next request asks anew.
    kept_ = !autostart_answer_failed(answer) && last_changes_ == changes_;
    kept_until_ = answered_at + life_;
    done_.notify_all();
}

void AutostartStatusCache::set_clock(Clock now) {
    std::lock_guard lock(mu_);
    now_ = std::move(now);
}

void AutostartStatusCache::forget() {
    std::lock_guard lock(mu_);
    ++changes_;
    kept_ = false;
}

AutostartStatusCache& shared_autostart_status() {
    static AutostartStatusCache cache([] { return autostart_query_with(TaskTools{}); });
    return cache;
}

JsonValue autostart_enable() {
    JsonValue r = autostart_enable_with(TaskTools{}, autostart_exe_path(), path_utf8(app_root()));
    shared_autostart_status().forget();
    return r;
}

JsonValue autostart_disable() {
    JsonValue r = autostart_disable_with(TaskTools{});
    shared_autostart_status().forget();
    return r;
}

JsonValue autostart_query() { return autostart_query_with(TaskTools{}); }

AutostartOps system_autostart_ops() { return {autostart_enable, autostart_disable, autostart_query}; }

}  // namespace qva
