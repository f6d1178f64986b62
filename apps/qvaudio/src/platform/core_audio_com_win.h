// Small COM helpers shared by the Core Audio jobs (and usable by the
// microphone meter): per-thread COM start, the device enumerator, activating
// an interface on an endpoint, the default endpoint's id, and the error text
// of a failed call. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>
#include <mmdeviceapi.h>

#include <optional>
#include <string>
#include <utility>

#include "endpoints.h"

namespace qva {

// Owns one interface reference.
template <class T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* p) : p_(p) {}
    ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComRef& operator=(ComRef&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }

    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters; releases what was held.
    T** put() {
        reset();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

// CoInitializeEx(COINIT_MULTITHREADED) once per thread; the result is not
// looked at (a failure shows in the next COM call's own code).
void ensure_com_initialized();

// None for a success code; otherwise "({code}, '{message}', (None, None, None, 0, None))".
std::optional<std::string> check_hresult(HRESULT hr);

// The null-pointer text of a call that succeeded without an object.
std::string null_pointer_text(const char* call);

Outcome<ComRef<IMMDeviceEnumerator>> create_device_enumerator();

// Activates `iid` on the endpoint; the caller owns (releases) the answer.
Outcome<void*> activate_device_interface(const std::string& endpoint_id, REFIID iid);

template <class T>
Outcome<ComRef<T>> activate_on_endpoint(const std::string& endpoint_id) {
    auto r = activate_device_interface(endpoint_id, __uuidof(T));
    if (!r.ok()) return Outcome<ComRef<T>>::failure(r.error);
    return Outcome<ComRef<T>>::of(ComRef<T>(static_cast<T*>(*r.value)));
}

Outcome<std::string> default_endpoint_id(IMMDeviceEnumerator* enumerator, EDataFlow flow, ERole role);

}  // namespace qva

#endif
