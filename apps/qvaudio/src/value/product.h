// The product's build settings shared by every module: version, build date
// and display name.
#pragma once

#include <string_view>

namespace qva {

inline constexpr std::string_view kAppVersion = "2.0.83";
inline constexpr std::string_view kBuildDate = "2026-12-04";
inline constexpr std::string_view kAppName = "QV Audio";

}  // namespace qva
