// The 21 parameters of the microphone-filter plug-in, in the plug-in's index
// order. qvaudio writes configuration lines from this table and qvvoz maps its
// normalised values back with the same ranges, so both sides share one copy.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace qvvoz {

struct VozParamSpec {
    std::string_view key;  // JSON key in the settings document
    std::string_view name; // plug-in parameter name, at most 8 characters
    double min;
    double max;
    double step;
};

inline constexpr std::size_t kVozParamCount = 21;

inline constexpr std::array<VozParamSpec, kVozParamCount> kVozParamSpecs{{
    {"gate_on", "GateOn", 0, 1, 1},
    {"gate_open", "GateOpen", -96, 0, 1},
    {"gate_close", "GateClos", -96, 0, 1},
    {"gate_att", "GateAtt", 1, 500, 1},
    {"gate_hold", "GateHold", 0, 2000, 10},
    {"gate_rel", "GateRel", 1, 2000, 10},
    {"gain", "Gain", -30, 30, 0.5},
    {"eq_on", "EqOn", 0, 1, 1},
    {"eq_cut", "EqCut", 0, 300, 10},
    {"eq_low", "EqLow", -12, 12, 0.5},
    {"eq_mid", "EqMid", -12, 12, 0.5},
    {"eq_high", "EqHigh", -12, 12, 0.5},
    {"comp_on", "CompOn", 0, 1, 1},
    {"comp_ratio", "CompRat", 1, 32, 0.5},
    {"comp_thr", "CompThr", -60, 0, 1},
    {"comp_att", "CompAtt", 1, 500, 1},
    {"comp_rel", "CompRel", 1, 1000, 5},
    {"comp_out", "CompOut", -32, 32, 0.5},
    {"lim_on", "LimOn", 0, 1, 1},
    {"lim_thr", "LimThr", -60, 0, 0.5},
    {"lim_rel", "LimRel", 1, 1000, 5},
}};

// Index names, so code reads kVozParamSpecs[vp::GateOpen] rather than [1].
namespace vp {
enum : std::size_t {
    GateOn, GateOpen, GateClos, GateAtt, GateHold, GateRel, Gain,
    EqOn, EqCut, EqLow, EqMid, EqHigh,
    CompOn, CompRat, CompThr, CompAtt, CompRel, CompOut,
    LimOn, LimThr, LimRel,
};
} // namespace vp

namespace detail {
constexpr bool voz_params_valid() {
    for (const auto& p : kVozParamSpecs) {
        if (p.name.empty() || p.name.size() > 8 || !(p.min < p.max) || !(p.step > 0)) return false;
    }
    return kVozParamSpecs[vp::LimRel].name == "LimRel";
}
} // namespace detail
static_assert(detail::voz_params_valid());

} // namespace qvvoz
