#include "manual_pdf.h"

#include <system_error>

#include "json_file.h"   // format_local_time
#include "json_value.h"  // strip_white_space
#include "manual_loader.h"
#include "manual_pdf_platform.h"
#include "process_run.h"
#include "sys.h"

namespace fs = std::filesystem;

namespace qva {
namespace {

constexpr std::uintmax_t kMinPdfBytes = 2000;

JsonValue failure(std::string msg) {
    JsonValue v = JsonValue::object();
    v["ok"] = false;
    v["fallback"] = true;
    v["msg"] = std::move(msg);
    return v;
}

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The profile folder is only ever deleted when this export made it: a name
// that is already taken (or a link planted under it) is not ours to delete.
bool create_own_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    ec.clear();
    bool made = fs::create_directory(folder, ec);
    return made && !ec;
}

}  // namespace

std::vector<std::string> pdf_browser_arguments(const fs::path& profile, const fs::path& target,
                                               const std::string& page_url) {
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

fs::path choose_download_folder(const std::optional<fs::path>& known, const std::optional<fs::path>& profile) {
    std::error_code ec;
    if (known && fs::is_directory(*known, ec)) return *known;
    if (!profile) return {};
    if (fs::is_directory(*profile / "Downloads", ec)) return *profile / "Downloads";
    return *profile;
}

void remove_created_folder(const fs::path& folder) {
    if (pdf_platform::is_link(folder)) return;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& e : entries) {
        if (pdf_platform::is_link(e)) {
            pdf_platform::remove_link(e);
        } else if (fs::is_directory(fs::symlink_status(e, ec))) {
            remove_created_folder(e);
        } else {
            fs::remove(e, ec);
        }
    }
    fs::remove(folder, ec);
}

PdfExportSeams system_pdf_seams() {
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
        return ec ? fs::path() : t;
    };
    s.now = [] { return unix_now(); };
    s.process_id = [] { return pdf_platform::process_id(); };
    s.reveal = [](const fs::path& file) { pdf_platform::reveal(file); };
    return s;
}

JsonValue export_manual_pdf(const PdfExportSeams& seams, std::uint16_t port, const JsonValue& lang) {
    std::string requested = lang.is_string() ? lang.get<std::string>() : std::string();
    std::string code = manual_lang_code(requested.empty() ? "es" : requested);
    bool en = code == "en";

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
    double ms = now * 1000.0;
    std::uint64_t stamp = ms > 0 ? (ms < 1.8e19 ? static_cast<std::uint64_t>(ms) : UINT64_MAX) : 0;
    fs::path profile = seams.temp_folder() / utf8_path("qva_pdf_" + std::to_string(seams.process_id()) + "_" +
                                                       std::to_string(stamp));
    bool own_profile = create_own_folder(profile);

    std::string page_url = "http://127.0.0.1:" + std::to_string(port);
    while (!page_url.empty() && page_url.back() == '/') page_url.pop_back();
    page_url += "/manual?lang=" + code;

    if (entry_exists(target)) {
        std::error_code ec;
        fs::remove(target, ec);  // one entry only: a folder in the way is never emptied
        if (ec || entry_exists(target)) {
            std::string stem = file_name;
            while (stem.size() >= 4 && stem.compare(stem.size() - 4, 4, ".pdf") == 0) stem.resize(stem.size() - 4);
            target = folder / utf8_path(stem + format_local_time(now, "_%H%M%S") + ".pdf");
        }
    }

    BrowserRun run = seams.run(browser, pdf_browser_arguments(profile, target, page_url));
    if (own_profile) remove_created_folder(profile);

    if (run.exit_code == -1 && !entry_exists(target)) {
        std::string detail = strip_white_space(run.output);
        return failure("No se pudo crear el PDF: " + (detail.empty() ? std::string("tiempo agotado (90 s)") : detail));
    }
    std::error_code ec;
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
