/*
 * Turns raw Core Audio answers into the results the application shows. The first group of
 * functions takes a CoreAudioSeam, asks it for endpoints, clients or object counts, and decides
 * what a failure means: an error for the whole call, an unknown answer or just a missing flag. The
 * rest is plain text and list work that needs no audio calls: formatting COM errors and deriving
 * the spatial formats from package names. No state is kept between calls; the only shared data is
 * the constant probe table.
 */
#include "endpoints.h"

#include <string_view>

namespace qva {

// Columns are rate, container bits, block align, bytes per second and valid bits. With 8 channels,
// block align equals the container bits: 8 * 24 / 8 = 24 bytes, and 48000 * 24 = 1152000 bytes per
// second. The 32-bit rows carry 24 valid bits. A new row must keep these sums, and the array size
// is also declared in the header.
const std::array<Probe71Format, 6> kProbe71Table{{
    {48000, 16, 16, 768000, 16},
    {48000, 24, 24, 1152000, 24},
    {48000, 32, 32, 1536000, 24},
    {44100, 16, 16, 705600, 16},
    {44100, 24, 24, 1058400, 24},
    {44100, 32, 32, 1411200, 24},
}};

DataFlow flow_from_text(const std::string& flow) {
    return flow == "render" ? DataFlow::Render : DataFlow::Capture;
}

ListAnswer list_endpoints(CoreAudioSeam& audio, const std::string& flow_text) {
    const DataFlow flow = flow_from_text(flow_text);
    // A missing default only means no endpoint carries that flag.
    const auto console = audio.default_endpoint_id(flow, DeviceRole::Console);
    const auto comms = audio.default_endpoint_id(flow, DeviceRole::Communications);
    auto endpoints = audio.active_endpoints(flow);
    // Only a failed enumeration fails the call; the two default lookups above may fail without
    // losing the list.
    if (!endpoints.ok()) return ListAnswer::failure(endpoints.error);
    JsonValue list = JsonValue::array();
    for (const RawEndpoint& e : *endpoints.value) {
        const std::string name = e.name && !e.name->empty() ? *e.name : std::string("?");
        // The flags come from comparing id texts exactly, so one endpoint can hold both roles, or
        // none when the lookup failed.
        list.push_back(endpoint_info(e.id, name, console.ok() && *console.value == e.id,
                                     comms.ok() && *comms.value == e.id));
    }
    return ListAnswer::of(std::move(list));
}

Outcome<MixFormat> query_mix_format(CoreAudioSeam& audio, const std::string& endpoint_id) {
    return audio.mix_format(endpoint_id);
}

int probe_71_support(CoreAudioSeam& audio, const std::string& endpoint_id) {
    auto client = audio.audio_client(endpoint_id);
    // Two separate checks: the lookup may have failed, or it may have succeeded with an empty
    // pointer. Neither tells anything about 7.1, so the answer is unknown, not no.
    if (!client.ok() || !*client.value) return kUnknown71;
    for (const Probe71Format& f : kProbe71Table) {
        const std::int32_t hr = (*client.value)->is_supported_exclusive(f);
        // The first accepted row settles the question. Other failure codes, apart from the one
        // below, only reject this row, so kNo71 needs all six to be refused.
        if (hr >= 0) return kHas71;
        // Exclusive mode switched off for the device: the question has no answer.
        if (hr == kExclusiveModeNotAllowed) return kUnknown71;
    }
    return kNo71;
}

// Keeps three answers apart: a failed activation means off, a failed count means unknown (no
// value), and a successful count means on only when it is above zero.
JsonValue probe_spatial_sound(CoreAudioSeam& audio, const std::string& endpoint_id) {
    const SpatialProbe p = audio.spatial_objects(endpoint_id);
    switch (p.status) {
        case SpatialProbeStatus::ActivateFailed:
            return spatial_sound_state_json(false, 0);
        case SpatialProbeStatus::CountFailed:
            return spatial_sound_state_json(std::nullopt, 0);
        case SpatialProbeStatus::Ok:
            break;
    }
    return spatial_sound_state_json(p.objects != 0, p.objects);
}

namespace {

// Decodes the code point that ends at `end` (exclusive); its length in `len`.
// Broken sequences count as one byte that is not white space.
char32_t last_code_point(std::string_view s, std::size_t end, std::size_t& len) {
    // Needs end >= 1. Steps back over continuation bytes (10xxxxxx), at most four bytes in all.
    // For E3 80 80 it stops at E3 with n = 3, which decodes to U+3000.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + start;
    const std::size_t n = end - start;
    len = 1;
    if (n == 1 && p[0] < 0x80) return p[0];
    // The lead byte must announce exactly the length found; "a" followed by a stray 0x80 gives n =
    // 2 but fails here and ends as U+FFFD with length 1.
    if (n == 2 && (p[0] & 0xE0) == 0xC0) {
        len = 2;
        return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    }
    if (n == 3 && (p[0] & 0xF0) == 0xE0) {
        len = 3;
        return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    }
    if (n == 4 && (p[0] & 0xF8) == 0xF0) {
        len = 4;
        return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
               (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    }
    return 0xFFFD;
}

// White space as Unicode defines it (the set Python's str.strip uses).
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Removes one whole code point per turn, so a multi-byte space is not cut in half. Text made only
// of white space ends up empty, which com_error_text relies on for its fallback message.
std::string rstrip_unicode_space(std::string s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t len = 1;
        if (!is_unicode_space(last_code_point(s, end, len))) break;
        end -= len;
    }
    s.resize(end);
    return s;
}

// Only the name is folded, so the prefix must be given in lower case.
bool starts_with_ascii_nocase(const std::string& name, std::string_view prefix) {
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

// Code 0x80070005 as a signed number with the message "Access is denied." and a line break gives
// "(-2147024891, 'Access is denied.', (None, None, None, 0, None))".
std::string com_error_text(std::int32_t code, const std::string& system_message) {
    std::string msg = rstrip_unicode_space(system_message);
    if (msg.empty()) msg = "Error no especificado";
    return "(" + std::to_string(code) + ", '" + msg + "', (None, None, None, 0, None))";
}

JsonValue spatial_formats_from_packages(const std::vector<std::string>& package_names) {
    // Comparing with ASCII case folding gives what full Unicode lower-casing
    // would: no other character lowers to a single letter of these prefixes.
    bool dolby = false, dts = false;
    for (const std::string& n : package_names) {
        dolby = dolby || starts_with_ascii_nocase(n, "dolbylaboratories.");
        dts = dts || starts_with_ascii_nocase(n, "dtsinc.");
    }
    return spatial_format_list(dolby, dts);
}

JsonValue spatial_format_list(bool dolby_installed, bool dts_installed) {
    JsonValue list = JsonValue::array();
    list.push_back(spatial_format_info("sonic", "Windows Sonic para auriculares", true, true, ""));
    list.push_back(spatial_format_info("dolby", "Dolby Atmos for Headphones", dolby_installed, false, "Dolby Access"));
    list.push_back(spatial_format_info("dts", "DTS Headphone:X", dts_installed, false, "DTS Sound Unbound"));
    return list;
}

}  // namespace qva
