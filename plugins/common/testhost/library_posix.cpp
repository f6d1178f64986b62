/*
 * Loads a plug-in as a shared object through dlopen and ties its lifetime to a Library object,
 * whose destructor unloads it.
 */
#include "testhost/vst_host.h"

#include <dlfcn.h>

namespace qv::vsthost {

std::unique_ptr<Library> Library::load(const std::filesystem::path& path, std::string* error) {
    // RTLD_LOCAL keeps the plug-in's symbols (it exports "main") away from ours.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error) {
            // dlerror() clears the message it returns, so it is called once and the pointer kept.
            const char* why = dlerror();
            *error = why ? why : "dlopen failed";
        }
        return nullptr;
    }
    return std::unique_ptr<Library>(new Library(h));
}

Library::~Library() { dlclose(handle_); }

void* Library::symbol(const char* name) const { return dlsym(handle_, name); }

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(utf8); }

} // namespace qv::vsthost
