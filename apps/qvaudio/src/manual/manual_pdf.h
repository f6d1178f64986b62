// The manual as a PDF file in the user's Downloads folder: a headless
// Chromium-family browser prints the manual page that this process serves.
// The browser runner and the browser candidates are seams, so the export is
// tested with real and stand-in browsers alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json_text.h"

namespace qva {

// What a browser run gave: its exit code (-1 when it could not start, was
// ended at its time limit or its state could not be read) and its output.
struct BrowserRun {
    std::int32_t exit_code = -1;
    std::string output;
};
using BrowserRunner =
    std::function<BrowserRun(const std::filesystem::path& program, const std::vector<std::string>& args)>;

struct PdfExportSeams {
    // Browser paths in order of preference; the first that exists is used.
    std::function<std::vector<std::filesystem::path>()> browser_candidates;
    BrowserRunner run;
    // The folder the PDF goes to.
    std::function<std::filesystem::path()> target_folder;
    // The user's temporary folder, home of the throwaway browser profile.
    std::function<std::filesystem::path()> temp_folder;
    // The file in the instance's own data folder that names the profile
    // folder of the export under way, so that the next start removes a
    // folder an ended process left behind; empty: none is kept.
    std::filesystem::path profile_record;
    std::function<double()> now;  // Unix seconds
    // Shows the finished file selected in the file manager, without waiting.
    std::function<void(const std::filesystem::path&)> reveal;
};

// The system's pieces: Edge at its two installation paths on Windows, the
// Chromium-family browsers on PATH elsewhere; the Downloads folder; the
// temporary folder; the record in `data_dir`, the instance's own data folder
// (data, or data\demo for the demo, which so never reads or deletes what the
// installed instance made); the clock; Explorer's selection; the core
// library's process runner with its time limit.
PdfExportSeams system_pdf_seams(const std::filesystem::path& data_dir);

// POST /api/manual/pdf: `lang` is the request's member (any JSON value).
// The reply: {"ok": true, "path", "msg"} or {"ok": false, "fallback": true, "msg"}.
// One export runs at a time: a request while another runs is answered
// {"ok": false, "fallback": false, "msg"} at once. The browser's profile is a
// folder the export makes exclusively under a random name and deletes after.
JsonValue export_manual_pdf(const PdfExportSeams& seams, std::uint16_t port, const JsonValue& lang);

// The name every profile folder of the export begins with.
inline constexpr std::string_view kPdfProfilePrefix = "qva_pdf_";

// At start-up: deletes the profile folder that the record names, left by a
// process that ended during an export, and the record. Only a folder the
// record names is touched, and only when it lies directly in the temporary
// folder under the export's prefix: a folder merely named like one is not
// this program's. It waits for an export of this process under way, whose
// record names a live folder.
void remove_stale_pdf_profile(const PdfExportSeams& seams);

// The browser's arguments, in the order the export passes them.
std::vector<std::string> pdf_browser_arguments(const std::filesystem::path& profile,
                                               const std::filesystem::path& target, const std::string& page_url);

// The Downloads folder rule: the known folder when it is an existing folder,
// else "Downloads" inside the profile folder when that exists, else the
// profile folder itself (empty when unknown).
std::filesystem::path choose_download_folder(const std::optional<std::filesystem::path>& known,
                                             const std::optional<std::filesystem::path>& profile);

}  // namespace qva
