/*
 * Prints the manual to a PDF by running a browser on the page this process serves, then judges the
 * outcome by the file on disk. export_manual_pdf holds one process-wide lock from the browser
 * search to its reply, and a second caller is turned away instead of queued. Around the run, a
 * small JSON record names the temporary browser profile, so the clean-up can find the folder if
 * the process ended midway. The browser, the folders, the clock and the file manager are reached
 * through PdfExportSeams, which system_pdf_seams fills for real use.
 */
#include "manual_pdf.h"

#include <mutex>
#include <system_error>

#include "app_log.h"     // app_root
#include "json_file.h"   // format_local_time
#include "json_value.h"  // strip_white_space
#include "manual_loader.h"
#include "manual_pdf_platform.h"
#include "own_folders.h"
#include "process_run.h"
#include "sys.h"

namespace fs = std::filesystem;

namespace qva {
namespace {

// A PDF below this size counts as a failed print: a file of 1999 bytes is reported as an error
// although it exists.
constexpr std::uintmax_t kMinPdfBytes = 2000;

JsonValue failure(std::string msg) {
    JsonValue v = JsonValue::object();
    v["ok"] = false;
    v["fallback"] = true;
    v["msg"] = std::move(msg);
    return v;
}

// Looks at the entry itself and follows no link, so a dangling symbolic link still counts as
// standing in the way. A status that can't be read counts as absent.
bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

JsonValue busy(bool en) {
    JsonValue v = JsonValue::object();
    v["ok"] = false;
    v["fallback"] = false;
    v["msg"] = en ? "A PDF of the manual is already being made. Wait for it to finish."
                  : "Ya se est\xC3\xA1 creando un PDF del manual. Espera a que termine.";
    return v;
}

// One export at a time: each runs a browser for up to 90 s, and exports
// side by side only fight over the same target file.
std::mutex g_export_mu;

// The record's text: the profile folder's path.
constexpr std::string_view kRecordKey = "carpeta";

// The result of the write is dropped: an export goes on without its record, but a later clean-up
// then has no name to find the folder by.
void write_record(const fs::path& record, const fs::path& profile) {
    if (record.empty()) return;
    JsonValue v = JsonValue::object();
    v[std::string(kRecordKey)] = path_utf8(profile);
    (void)write_json_atomic(record, v);
}

void clear_record(const fs::path& record) {
    std::error_code ec;
    if (!record.empty()) fs::remove(record, ec);
}

}  // namespace

std::vector<std::string> pdf_browser_arguments(const fs::path& profile, const fs::path& target,
                                               const std::string& page_url) {
    // A user data folder of its own keeps Chromium from handing the page to a browser already
    // open, which would leave these switches without effect. The two header switches are two
    // spellings of one request, to print no header or footer.
    return {"--headless=new",
            "--disable-gpu",
            "--no-first-run",
            "--no-default-browser-check",
            "--user-data-dir=" + path_utf8(profile),
            "--no-pdf-header-footer",
            "--print-to-pdf-no-header",
            "--run-all-compositor-stages-before-draw",
            "--virtual-time-budget=4000",
            "--print-to-pdf=" + path_utf8(target),
            page_url};
}

// A folder whose state can't be read counts as missing, so the rule moves on: with no known folder
// and a profile of /home/u without Downloads, the result is /home/u, which isn't checked itself.
fs::path choose_download_folder(const std::optional<fs::path>& known, const std::optional<fs::path>& profile) {
    std::error_code ec;
    if (known && fs::is_directory(*known, ec)) return *known;
    if (!profile) return {};
    if (fs::is_directory(*profile / "Downloads", ec)) return *profile / "Downloads";
    return *profile;
}

namespace {

// The caller must hold g_export_mu. The mutex isn't recursive, so export_manual_pdf calls this
// form while it has the lock.
void remove_stale_pdf_profile_locked(const PdfExportSeams& seams) {
    if (seams.profile_record.empty()) return;
    const auto record = read_json_file(seams.profile_record);
    if (record && record->is_object()) {
        const auto it = record->find(std::string(kRecordKey));
        fs::path temp = seams.temp_folder();
        // Windows gives its temporary folder with a trailing separator; the
        // profile folder's parent has none.
        if (!temp.has_filename()) temp = temp.parent_path();
        if (it != record->end() && it->is_string() && !temp.empty()) {
            const fs::path folder = utf8_path(it->get<std::string>());
            const std::string name = path_utf8(folder.filename());
            std::error_code ec;
            // With a temporary folder of /tmp, /tmp/qva_pdf_ab passes, while /tmp/qva_pdf_
            // (nothing after the prefix) and /tmp/x/qva_pdf_ab (not a direct child) are left
            // alone. Because symlink_status follows no link, a link to a folder is left alone too.
            if (folder.parent_path() == temp && name.size() > kPdfProfilePrefix.size() &&
                name.rfind(kPdfProfilePrefix, 0) == 0 && fs::is_directory(fs::symlink_status(folder, ec)))
                (void)delete_tree(folder);
        }
    }
    clear_record(seams.profile_record);
}

}  // namespace

void remove_stale_pdf_profile(const PdfExportSeams& seams) {
    std::lock_guard lock(g_export_mu);
    remove_stale_pdf_profile_locked(seams);
}

PdfExportSeams system_pdf_seams(const fs::path& data_dir) {
    PdfExportSeams s;
    s.browser_candidates = [] { return pdf_platform::browser_candidates(); };
    s.run = [](const fs::path& program, const std::vector<std::string>& args) {
        RunResult r = run_with_timeout(path_utf8(program), args);
        return BrowserRun{r.code, std::move(r.output)};
    };
    s.target_folder = [] {
        return choose_download_folder(pdf_platform::known_downloads_folder(), pdf_platform::profile_folder());
    };
    s.temp_folder = [] {
        std::error_code ec;
        fs::path t = fs::temp_directory_path(ec);
        // An empty path makes the clean-up skip every deletion.
        return ec ? fs::path() : t;
    };
    // Without a data folder the record path stays empty, and the record functions then do nothing.
    if (!data_dir.empty()) s.profile_record = data_dir / "perfil_pdf.json";
    s.now = [] { return unix_now(); };
    s.reveal = [](const fs::path& file) { pdf_platform::reveal(file); };
    return s;
}

JsonValue export_manual_pdf(const PdfExportSeams& seams, std::uint16_t port, const JsonValue& lang) {
    std::string requested = lang.is_string() ? lang.get<std::string>() : std::string();
    // The language is settled before the lock, so that the busy reply can use it. A missing, empty
    // or non-string value reads as "es".
    std::string code = manual_lang_code(requested.empty() ? "es" : requested);
    bool en = code == "en";
    std::unique_lock lock(g_export_mu, std::try_to_lock);
    if (!lock.owns_lock()) return busy(en);

    fs::path browser;
    for (const fs::path& candidate : seams.browser_candidates()) {
        if (entry_exists(candidate)) {
            browser = candidate;
            break;
        }
    }
    if (browser.empty())
        return failure(en ? "Microsoft Edge wasn't found to create the PDF." : "No se encontró Microsoft Edge para crear el PDF.");

    std::string file_name = manual_pdf_name(code);
    fs::path folder = seams.target_folder();
    fs::path target = folder / utf8_path(file_name);

    double now = seams.now();
    // The browser only ever gets a folder this export has just made: a name
    // nobody can guess, made where nothing stood.
    // A folder an earlier run of this instance left behind goes before the
    // record names the new one (the demo has no start-up cleanup).
    remove_stale_pdf_profile_locked(seams);
    const MadeFolder made = make_private_folder(seams.temp_folder(), kPdfProfilePrefix);
    if (made.error) return failure("No se pudo crear el PDF: " + file_error_display(*made.error));
    const fs::path& profile = made.path;
    // The record must be on disk before the browser starts, as the run is the long stretch in
    // which this process may end.
    write_record(seams.profile_record, profile);

    std::string page_url = "http://127.0.0.1:" + std::to_string(port);
    while (!page_url.empty() && page_url.back() == '/') page_url.pop_back();
    // The browser asks this same process for the page while this thread waits in run, so another
    // thread must be free to answer.
    page_url += "/manual?lang=" + code;

    // An old file left in place could pass the size check below as the result of this run.
    if (entry_exists(target)) {
        std::error_code ec;
        fs::remove(target, ec);  // one entry only: a folder in the way is never emptied
        if (ec || entry_exists(target)) {
            std::string stem = file_name;
            while (stem.size() >= 4 && stem.compare(stem.size() - 4, 4, ".pdf") == 0) stem.resize(stem.size() - 4);
            // When the old file can't be removed, manual.pdf becomes manual_142305.pdf at 14:23:05
            // local time.
            target = folder / utf8_path(stem + format_local_time(now, "_%H%M%S") + ".pdf");
        }
    }

    BrowserRun run = seams.run(browser, pdf_browser_arguments(profile, target, page_url));
    // When delete_tree returns a value that tests true, the record stays and the next clean-up can
    // try the folder again.
    if (!delete_tree(profile)) clear_record(seams.profile_record);

    // A run that gave -1 may still have written its file, so only a missing target ends here;
    // otherwise the size check decides.
    if (run.exit_code == -1 && !entry_exists(target)) {
        std::string detail = strip_white_space(run.output);
        return failure("No se pudo crear el PDF: " + (detail.empty() ? std::string("tiempo agotado (90 s)") : detail));
    }
    std::error_code ec;
    // Other exit codes don't count. file_size returns the largest integer on error, which would
    // pass the comparison, so ec is tested after it.
    if (fs::is_regular_file(target, ec) && fs::file_size(target, ec) >= kMinPdfBytes && !ec) {
        if (seams.reveal) seams.reveal(target);
        std::string name = path_utf8(target.filename());
        JsonValue v = JsonValue::object();
        v["ok"] = true;
        v["path"] = path_utf8(target);
        v["msg"] = (en ? "Manual saved to Downloads: " : "Manual guardado en Descargas: ") + name;
        return v;
    }
    return failure(en ? "Edge couldn't create the PDF." : "Edge no pudo crear el PDF.");
}

}  // namespace qva
