// Paths baked into test programs at build time are Linux paths; a test
// running under Wine reaches them through drive Z:, which maps the root.
#pragma once

#include "testhost/vst_host.h"

#include <string>

namespace qv::vsthost {

inline std::filesystem::path build_tree_path(const char* linux_path) {
#if defined(_WIN32)
    std::string p = linux_path;
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
    return path_from_utf8(p);
#else
    return std::filesystem::path(linux_path);
#endif
}

} // namespace qv::vsthost
