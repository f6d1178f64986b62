// Endpoint lists and format probes: the job bodies that run on "qva-com",
// written against CoreAudioSeam so the decisions above the COM calls (names,
// default flags, the 7.1 probe order, the spatial-sound answer) are portable.
// endpoints_win.cpp gives the COM implementation of the seam.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_platform.h"

namespace qva {

// A value or the error text that stands in its place.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::string error;

    bool ok() const { return value.has_value(); }
    static Outcome of(T v) { return Outcome{std::move(v), {}}; }
    static Outcome failure(std::string text) { return Outcome{std::nullopt, std::move(text)}; }
};

enum class DataFlow { Render = 0, Capture = 1 };
enum class DeviceRole { Console = 0, Communications = 2 };

// "render" exactly is render; every other text is capture.
DataFlow flow_from_text(const std::string& flow);

struct MixFormat {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
};

// One row of the exclusive-mode 7.1 probe (8 channels, mask 0x63F, integer
// PCM, extensible format with cbSize 22; these fields vary).
struct Probe71Format {
    std::uint32_t rate;
    std::uint16_t bits;
    std::uint16_t block_align;
    std::uint32_t avg_bytes;
    std::uint16_t valid_bits;
};
extern const std::array<Probe71Format, 6> kProbe71Table;
inline constexpr std::uint32_t kChannelMask71 = 0x63F;
inline constexpr std::int32_t kExclusiveModeNotAllowed = static_cast<std::int32_t>(0x8889000E);

// An activated audio client that answers format questions.
class ExclusiveFormatProbe {
public:
    virtual ~ExclusiveFormatProbe() = default;
    // IsFormatSupported in exclusive mode: the status code.
    virtual std::int32_t is_supported_exclusive(const Probe71Format& format) = 0;
};

struct RawEndpoint {
    std::string id;
    std::optional<std::string> name;  // none when the property could not be read
};

enum class SpatialProbeStatus { ActivateFailed, CountFailed, Ok };
struct SpatialProbe {
    SpatialProbeStatus status = SpatialProbeStatus::ActivateFailed;
    std::uint32_t objects = 0;
};

// The Core Audio calls, used only on the worker thread.
class CoreAudioSeam {
public:
    virtual ~CoreAudioSeam() = default;
    // Active endpoints of the flow in enumeration order; endpoints that fail
    // one by one are left out. Error: enumerator, EnumAudioEndpoints, GetCount.
    virtual Outcome<std::vector<RawEndpoint>> active_endpoints(DataFlow flow) = 0;
    virtual Outcome<std::string> default_endpoint_id(DataFlow flow, DeviceRole role) = 0;
    virtual Outcome<MixFormat> mix_format(const std::string& endpoint_id) = 0;
    virtual Outcome<std::unique_ptr<ExclusiveFormatProbe>> audio_client(const std::string& endpoint_id) = 0;
    virtual SpatialProbe spatial_objects(const std::string& endpoint_id) = 0;
};

// The job bodies.
ListAnswer list_endpoints(CoreAudioSeam& audio, const std::string& flow);
Outcome<MixFormat> query_mix_format(CoreAudioSeam& audio, const std::string& endpoint_id);
int probe_71_support(CoreAudioSeam& audio, const std::string& endpoint_id);
JsonValue probe_spatial_sound(CoreAudioSeam& audio, const std::string& endpoint_id);

// Text of a failed COM call: "({code}, '{message}', (None, None, None, 0, None))";
// trailing Unicode white space is cut from the message, and an empty message
// becomes "Error no especificado".
std::string com_error_text(std::int32_t code, const std::string& system_message);

// The three SpatialFormatInfo objects: Windows Sonic always installed, Dolby
// and DTS as given.
JsonValue spatial_format_list(bool dolby_installed, bool dts_installed);

// The list from the current user's app package names: Dolby when a name
// starts with "dolbylaboratories.", DTS with "dtsinc." (case folded).
JsonValue spatial_formats_from_packages(const std::vector<std::string>& package_names);

#ifdef _WIN32
// The COM implementation (endpoints_win.cpp).
std::shared_ptr<CoreAudioSeam> make_com_core_audio();
#endif

}  // namespace qva
