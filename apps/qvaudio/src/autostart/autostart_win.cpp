#include <windows.h>

#include "autostart.h"
#include "sys.h"

namespace qva {

std::string running_program_path() {
    // Long install paths exceed MAX_PATH; grow until the name fits.
    std::wstring buf(MAX_PATH, L'\0');
    for (int tries = 0; tries < 6; ++tries) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
    return {};
}

}  // namespace qva
