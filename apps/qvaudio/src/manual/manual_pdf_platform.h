// Platform pieces of the PDF export (manual_pdf_win.cpp, manual_pdf_posix.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace qva::pdf_platform {

std::vector<std::filesystem::path> browser_candidates();
// The shell's Downloads folder, when the system names one.
std::optional<std::filesystem::path> known_downloads_folder();
// The user's profile folder (USERPROFILE on Windows, HOME elsewhere).
std::optional<std::filesystem::path> profile_folder();
void reveal(const std::filesystem::path& file);

}  // namespace qva::pdf_platform
