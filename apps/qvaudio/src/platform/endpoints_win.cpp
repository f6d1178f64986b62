// Core Audio through COM for the "qva-com" jobs.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <propidl.h>
#include <spatialaudioclient.h>

#include <vector>

#include "core_audio_com_win.h"
#include "endpoints.h"
#include "eqapo_registry.h"
#include "sys.h"

namespace qva {

namespace {

// Values of the public Windows SDK, spelled out so no extra import library
// is needed.
const CLSID kClsidMMDeviceEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
const GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const PROPERTYKEY kFriendlyName = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// One flag per thread, because COM has to be initialized on each thread that uses it.
thread_local bool t_com_ready = false;

// Copies the text, so the caller may free the source afterwards. A null pointer becomes an empty
// string.
std::string wide_ptr_text(const wchar_t* w) {
    if (!w) return std::string();
    return narrow(std::wstring_view(w));
}

EDataFlow to_eflow(DataFlow f) { return f == DataFlow::Render ? eRender : eCapture; }
ERole to_erole(DeviceRole r) { return r == DeviceRole::Console ? eConsole : eCommunications; }

// Holds the activated client for its whole life, so one activation serves all the rows that
// probe_71_support tries.
class ComFormatProbe final : public ExclusiveFormatProbe {
public:
    explicit ComFormatProbe(ComRef<IAudioClient> c) : client_(std::move(c)) {}
    std::int32_t is_supported_exclusive(const Probe71Format& f) override {
        // Zero-filled first, then each field is set from the row or from the fixed 7.1 layout.
        WAVEFORMATEXTENSIBLE fmt{};
        fmt.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        fmt.Format.nChannels = 8;
        fmt.Format.nSamplesPerSec = f.rate;
        fmt.Format.nAvgBytesPerSec = f.avg_bytes;
        fmt.Format.nBlockAlign = f.block_align;
        fmt.Format.wBitsPerSample = f.bits;
        // Size of the part that follows the basic WAVEFORMATEX: 40 bytes for the extensible
        // structure minus 18 leaves 22.
        fmt.Format.cbSize = 22;
        fmt.Samples.wValidBitsPerSample = f.valid_bits;
        fmt.dwChannelMask = kChannelMask71;
        fmt.SubFormat = kSubtypePcm;
        // No closest-match pointer is passed, since exclusive mode only accepts or refuses the
        // exact format.
        return client_->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &fmt.Format, nullptr);
    }

private:
    ComRef<IAudioClient> client_;
};

// The COM side of the seam. It has no fields: each method obtains its own enumerator or client, so
// nothing carries over between calls and a device change is seen by the next one. Failures come
// back as error text or a status.
class ComCoreAudio final : public CoreAudioSeam {
public:
    Outcome<std::vector<RawEndpoint>> active_endpoints(DataFlow flow) override {
        using R = Outcome<std::vector<RawEndpoint>>;
        auto en = create_device_enumerator();
        if (!en.ok()) return R::failure(en.error);
        ComRef<IMMDeviceCollection> coll;
        HRESULT hr = (*en.value)->EnumAudioEndpoints(to_eflow(flow), DEVICE_STATE_ACTIVE, coll.put());
        if (auto e = check_hresult(hr)) return R::failure(*e);
        // A success code with a null pointer is treated as a failure too, before the pointer is
        // used.
        if (!coll) return R::failure(null_pointer_text("EnumAudioEndpoints"));
        UINT count = 0;
        if (auto e = check_hresult(coll->GetCount(&count))) return R::failure(*e);
        std::vector<RawEndpoint> out;
        for (UINT i = 0; i < count; ++i) {
            ComRef<IMMDevice> dev;
            // An endpoint that cannot be fetched or has no readable id is skipped, so one bad
            // device does not lose the list.
            if (FAILED(coll->Item(i, dev.put())) || !dev) continue;
            LPWSTR id = nullptr;
            if (FAILED(dev->GetId(&id))) continue;
            RawEndpoint ep;
            ep.id = wide_ptr_text(id);
            // GetId allocates the string for the caller; it is freed only after ep.id has its
            // copy.
            if (id) CoTaskMemFree(id);
            ComRef<IPropertyStore> store;
            // A failure from here on leaves the name without a value but keeps the endpoint, and
            // list_endpoints then shows "?".
            if (SUCCEEDED(dev->OpenPropertyStore(STGM_READ, store.put())) && store) {
                PROPVARIANT v;
                // Must come before GetValue, so that PropVariantClear below finds a valid variant
                // even when the read fails.
                PropVariantInit(&v);
                if (SUCCEEDED(store->GetValue(kFriendlyName, &v)) && v.vt == VT_LPWSTR)
                    ep.name = wide_ptr_text(v.pwszVal);
                // Frees the string inside the variant, so the name has to be copied before this.
                PropVariantClear(&v);
            }
            out.push_back(std::move(ep));
        }
        return R::of(std::move(out));
    }

    Outcome<std::string> default_endpoint_id(DataFlow flow, DeviceRole role) override {
        auto en = create_device_enumerator();
        if (!en.ok()) return Outcome<std::string>::failure(en.error);
        // The qva:: prefix is needed: inside the class the plain name finds this member, which
        // hides the free function. The enumerator stays alive in en during the call.
        return qva::default_endpoint_id(en.value->get(), to_eflow(flow), to_erole(role));
    }

    Outcome<MixFormat> mix_format(const std::string& endpoint_id) override {
        using R = Outcome<MixFormat>;
        auto client = activate_on_endpoint<IAudioClient>(endpoint_id);
        if (!client.ok()) return R::failure(client.error);
        WAVEFORMATEX* fmt = nullptr;
        if (auto e = check_hresult((*client.value)->GetMixFormat(&fmt))) return R::failure(*e);
        if (!fmt) return R::failure("GetMixFormat: puntero nulo");
        // Both fields are copied out before the format block, which the caller owns, is freed.
        MixFormat mf{fmt->nChannels, fmt->nSamplesPerSec};
        CoTaskMemFree(fmt);
        return R::of(mf);
    }

    Outcome<std::unique_ptr<ExclusiveFormatProbe>> audio_client(const std::string& endpoint_id) override {
        using R = Outcome<std::unique_ptr<ExclusiveFormatProbe>>;
        auto client = activate_on_endpoint<IAudioClient>(endpoint_id);
        if (!client.ok()) return R::failure(client.error);
        // The reference moves into the probe, so the client lives until the caller drops the
        // probe.
        return R::of(std::make_unique<ComFormatProbe>(std::move(*client.value)));
    }

    SpatialProbe spatial_objects(const std::string& endpoint_id) override {
        auto client = activate_on_endpoint<ISpatialAudioClient>(endpoint_id);
        // The error text is dropped because SpatialProbe carries only a status. Activation and
        // count failures stay distinct, as probe_spatial_sound answers them differently.
        if (!client.ok()) return SpatialProbe{SpatialProbeStatus::ActivateFailed, 0};
        UINT32 n = 0;
        if (FAILED((*client.value)->GetMaxDynamicObjectCount(&n))) return SpatialProbe{SpatialProbeStatus::CountFailed, 0};
        return SpatialProbe{SpatialProbeStatus::Ok, n};
    }
};

}  // namespace

void ensure_com_initialized() {
    // The result of CoInitializeEx is ignored and the flag is set either way, so each thread makes
    // that call at most once.
    if (t_com_ready) return;
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    t_com_ready = true;
}

// A returned value means failure and none means success, hence the "if (auto e = ...)" pattern in
// the callers. Non-negative codes such as S_FALSE count as success.
std::optional<std::string> check_hresult(HRESULT hr) {
    if (hr >= 0) return std::nullopt;
    return com_error_text(static_cast<std::int32_t>(hr), windows_message_text(static_cast<std::uint32_t>(hr)));
}

std::string null_pointer_text(const char* call) { return std::string(call) + ": puntero nulo"; }

Outcome<ComRef<IMMDeviceEnumerator>> create_device_enumerator() {
    using R = Outcome<ComRef<IMMDeviceEnumerator>>;
    // CoCreateInstance fails on a thread without COM, so this comes first. Callers that start from
    // the enumerator need no setup of their own.
    ensure_com_initialized();
    ComRef<IMMDeviceEnumerator> en;
    HRESULT hr = CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(en.put()));
    if (auto e = check_hresult(hr)) return R::failure(*e);
    if (!en) return R::failure(null_pointer_text("MMDeviceEnumerator"));
    return R::of(std::move(en));
}

// On success the raw pointer carries one COM reference and is of the type named by iid. The caller
// takes over that reference and must release it; the enumerator and device used on the way are
// released here.
Outcome<void*> activate_device_interface(const std::string& endpoint_id, REFIID iid) {
    using R = Outcome<void*>;
    auto en = create_device_enumerator();
    if (!en.ok()) return R::failure(en.error);
    const std::wstring wid = wide(endpoint_id);
    ComRef<IMMDevice> dev;
    if (auto e = check_hresult((*en.value)->GetDevice(wid.c_str(), dev.put()))) return R::failure(*e);
    if (!dev) return R::failure(null_pointer_text("GetDevice"));
    void* out = nullptr;
    if (auto e = check_hresult(dev->Activate(iid, CLSCTX_ALL, nullptr, &out))) return R::failure(*e);
    if (!out) return R::failure(null_pointer_text("Activate"));
    return R::of(out);
}

// Borrows the enumerator, which must not be null, and takes no ownership of it. Having no default
// device also arrives as a failed call and so becomes error text.
Outcome<std::string> default_endpoint_id(IMMDeviceEnumerator* enumerator, EDataFlow flow, ERole role) {
    using R = Outcome<std::string>;
    ComRef<IMMDevice> dev;
    if (auto e = check_hresult(enumerator->GetDefaultAudioEndpoint(flow, role, dev.put()))) return R::failure(*e);
    if (!dev) return R::failure(null_pointer_text("GetDefaultAudioEndpoint"));
    LPWSTR id = nullptr;
    if (auto e = check_hresult(dev->GetId(&id))) return R::failure(*e);
    std::string text = wide_ptr_text(id);
    if (id) CoTaskMemFree(id);
    return R::of(std::move(text));
}

std::shared_ptr<CoreAudioSeam> make_com_core_audio() { return std::make_shared<ComCoreAudio>(); }

}  // namespace qva
