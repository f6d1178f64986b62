// The registry behind RegistryReader.
#include <windows.h>

#include <vector>

#include "eqapo_registry.h"
#include "sys.h"

namespace qva {

namespace {

HKEY root_key(RegRoot r) { return r == RegRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Takes an explicit length because the registry's enumeration calls report lengths without the
// closing NUL.
std::string units_text(const wchar_t* p, std::size_t n) { return narrow(std::wstring_view(p, n)); }

// An open key, closed when it goes out of scope.
class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey() {
        if (key_) RegCloseKey(key_);
    }
    // A copy would close the same handle a second time.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    // None on success, else the registry error text.
    std::optional<std::string> open(RegRoot root, const std::string& path, std::uint32_t view) {
        const std::wstring w = wide(path);
        // The view flag is joined to the access rights. Call open once per object: a second
        // success would overwrite the first handle without closing it.
        const LSTATUS rc = RegOpenKeyExW(root_key(root), w.c_str(), 0, KEY_READ | view, &key_);
        if (rc == ERROR_SUCCESS) return std::nullopt;
        // Leaves the destructor nothing to close after a failed open.
        key_ = nullptr;
        return registry_error_text(static_cast<std::uint32_t>(rc), windows_message_text(static_cast<std::uint32_t>(rc)));
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Each call opens the key anew and closes it on return through OpenKey, so calls share no state.
class WinRegistry final : public RegistryReader {
public:
    std::optional<RegRawValue> read_value(RegRoot root, const std::string& path, const std::string& name,
                                          std::uint32_t view) override {
        OpenKey key;
        if (key.open(root, path, view)) return std::nullopt;
        const std::wstring wname = wide(name);
        DWORD type = 0, size = 0;
        // With no data buffer this call only reports the size; the second one below reads the
        // bytes.
        if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        // Two zero bytes more than announced, so a text stored without its
        // NUL still ends inside the buffer.
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(size) + 2, 0);
        // Goes in as the buffer's capacity and comes back as the number of bytes written.
        DWORD got = static_cast<DWORD>(buf.size());
        if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, buf.data(), &got) != ERROR_SUCCESS)
            return std::nullopt;
        // Cuts the padding off again, so the value carries only the bytes the registry returned.
        buf.resize(std::min<std::size_t>(buf.size(), got));
        return RegRawValue{name, type, std::move(buf)};
    }

    Outcome<std::vector<std::string>> subkeys(RegRoot root, const std::string& path, std::uint32_t view) override {
        using R = Outcome<std::vector<std::string>>;
        OpenKey key;
        if (auto err = key.open(root, path, view)) return R::failure(*err);
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            // A key name has at most 255 characters, so 256 leaves room for the NUL.
            wchar_t name[256];
            // Set anew in each round, because the call replaces it with the length of the name it
            // wrote.
            DWORD len = 256;
            // Running out of subkeys ends the loop here, and so does any other error; the names
            // read so far are still returned.
            if (RegEnumKeyExW(key.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.push_back(units_text(name, len));
        }
        return R::of(std::move(names));
    }

    Outcome<std::vector<RegRawValue>> values(RegRoot root, const std::string& path, std::uint32_t view) override {
        using R = Outcome<std::vector<RegRawValue>>;
        OpenKey key;
        if (auto err = key.open(root, path, view)) return R::failure(*err);
        DWORD max_name = 0, max_data = 0;
        // Asks for the longest value name and the largest data under this key, so one pair of
        // buffers can serve the whole loop. The name length leaves out the NUL, which the extra
        // room below covers.
        RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name,
                         &max_data, nullptr, nullptr);
        std::vector<wchar_t> name(static_cast<std::size_t>(max_name) + 2);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(max_data) + 4);
        std::vector<RegRawValue> out;
        // The index has no step in the loop header: it moves on only after a value was stored, so
        // a retry reads the same one.
        for (DWORD i = 0;;) {
            // Both lengths are in-out parameters and must be reset to the full capacity before
            // every call.
            DWORD name_len = static_cast<DWORD>(name.size());
            DWORD data_len = static_cast<DWORD>(data.size());
            DWORD type = 0;
            const LSTATUS rc = RegEnumValueW(key.get(), i, name.data(), &name_len, nullptr, &type, data.data(), &data_len);
            if (rc == ERROR_MORE_DATA) {
                // The value grew since the size query: read the same index
                // again with bigger buffers, up to a sane limit.
                if (data.size() > 16777215) break;
                // Value names are limited to 16383 characters, so with the NUL this size fits them
                // all and one resize is enough.
                if (name.size() < 16384) name.resize(16384);
                data.resize(data.size() + 1024);
                continue;
            }
            if (rc != ERROR_SUCCESS) break;
            RegRawValue v;
            v.name = units_text(name.data(), name_len);
            v.type = type;
            // Copies only this value's bytes; the shared buffer may still hold the tail of a
            // longer one before it.
            v.data.assign(data.begin(), data.begin() + std::min<std::size_t>(data_len, data.size()));
            out.push_back(std::move(v));
            ++i;
        }
        return R::of(std::move(out));
    }
};

}  // namespace

std::string windows_message_text(std::uint32_t code) {
    wchar_t buf[1024] = {};
    // Returns the number of characters written, or 0 on failure, which yields an empty text. The
    // line break that system messages end with stays in; registry_error_text cuts it.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   buf, 1024, nullptr);
    return units_text(buf, std::min<DWORD>(n, 1024));
}

std::shared_ptr<RegistryReader> make_windows_registry() { return std::make_shared<WinRegistry>(); }

}  // namespace qva
