// The meter's own shared-mode capture stream (WASAPI), created, polled and
// released on its "qva-mic" thread.
#include <windows.h>
#include <audioclient.h>
#include <mmreg.h>

#include "core_audio_com_win.h"
#include "mic_meter.h"

namespace qva {
namespace {

// 200 ms in units of 100 ns: polled every 10 ms, nothing is lost between polls.
constexpr REFERENCE_TIME kBufferDuration = 2000000;

// Accepts both ways of describing 32-bit float samples. The extensible form needs at least 22
// extra bytes after the basic header before SubFormat may be read.
bool is_float_format(const WAVEFORMATEX& f) {
    if (f.wBitsPerSample != 32) return false;
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
    if (f.wFormatTag != WAVE_FORMAT_EXTENSIBLE || f.cbSize < 22) return false;
    const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
    return ext.SubFormat.Data1 == 3 && ext.SubFormat.Data2 == 0;
}

// drain needs a successful open first, since capture_ is empty until then. close may follow a
// failed open and may be called twice.
class WasapiCapture final : public MeterCapture {
public:
    std::optional<std::string> open(const std::string& endpoint_id) override {
        // COM must be ready on this thread before the endpoint is activated.
        ensure_com_initialized();
        auto activated = activate_on_endpoint<IAudioClient>(endpoint_id);
        if (!activated.ok()) return activated.error;
        client_ = std::move(*activated.value);

        WAVEFORMATEX* format = nullptr;
        if (auto e = check_hresult(client_->GetMixFormat(&format))) return e;
        if (!format) return std::string("GetMixFormat: puntero nulo");
        floats_ = is_float_format(*format);
        // Four bytes per sample, so stereo gives 8; a channel count of 0 is treated as 1.
        frame_bytes_ = 4u * (format->nChannels ? format->nChannels : 1u);
        const HRESULT init =
            client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kBufferDuration, 0, format, nullptr);
        // Freed before the result is checked, so a failed Initialize does not leak the format.
        CoTaskMemFree(format);
        if (auto e = check_hresult(init)) return e;

        if (auto e = check_hresult(client_->GetService(__uuidof(IAudioCaptureClient),
                                                       reinterpret_cast<void**>(capture_.put()))))
            return e;
        if (!capture_) return null_pointer_text("GetService");
        if (auto e = check_hresult(client_->Start())) return e;
        // Set only once Start has succeeded, so close does not stop a stream that never ran.
        started_ = true;
        return std::nullopt;
    }

    bool carries_float() const override { return floats_; }

    std::optional<std::string> drain(float& peak) override {
        UINT32 packet = 0;
        if (auto e = check_hresult(capture_->GetNextPacketSize(&packet))) return e;
        // Runs until no packet is waiting, so one poll catches up on everything buffered since the
        // last.
        while (packet != 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            if (auto e = check_hresult(capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return e;
            // The data of a packet flagged silent must be ignored, so it leaves the peak as it is.
            // Otherwise the sample count covers all channels: 480 stereo frames give 480 * 8 / 4 =
            // 960.
            if (floats_ && data && !(flags & AUDCLNT_BUFFERFLAGS_SILENT) && frames != 0)
                peak = raise_peak(peak, reinterpret_cast<const float*>(data),
                                  static_cast<std::size_t>(frames) * frame_bytes_ / 4);
            // Each packet, silent ones too, must be released before the next can be fetched.
            capture_->ReleaseBuffer(frames);
            if (auto e = check_hresult(capture_->GetNextPacketSize(&packet))) return e;
        }
        return std::nullopt;
    }

    void close() override {
        // Stops the stream before its interfaces are released; clearing started_ then lets the
        // destructor call close again without effect.
        if (started_) client_->Stop();
        started_ = false;
        capture_.reset();
        client_.reset();
    }

    ~WasapiCapture() override { close(); }

private:
    ComRef<IAudioClient> client_;
    ComRef<IAudioCaptureClient> capture_;
    bool floats_ = false;
    bool started_ = false;
    std::size_t frame_bytes_ = 4;
};

}  // namespace

std::unique_ptr<MeterCapture> make_platform_capture() { return std::make_unique<WasapiCapture>(); }

}  // namespace qva
