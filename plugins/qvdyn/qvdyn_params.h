// Parameters of the qvdyn plug-in, shared by the plug-in and by the program
// that writes its Equalizer APO line: the line sets parameters by name, so
// both sides must read the names from here.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace qvdyn {

inline constexpr int kParamCount = 13;

// Index order as the plug-in publishes them (effGetParamName).
enum Param : int {
    kSteps = 0,
    kBoom = 1,
    kShots = 2,
    kFloor = 3,
    kGain = 4,
    kX1 = 5,
    kX2 = 6,
    kX3 = 7,
    kCeil = 8,
    kOn = 9,
    kBoomUp = 10,
    kShotUp = 11,
    kPre = 12,
};

// Every name fits the 8 characters a VST 2 host reserves for it.
inline constexpr std::array<std::string_view, kParamCount> kParamNames = {
    "Steps", "Boom", "Shots", "Floor", "Gain", "X1", "X2", "X3", "Ceil", "On", "BoomUp", "ShotUp", "Pre"};

// Normalised defaults of a new instance.
inline constexpr std::array<float, kParamCount> kParamDefaults = {0.7f,    0.0f,    0.0f, 0.5f, 0.0f, 0.4465f, 0.3285f,
                                                                  0.2762f, 0.9167f, 1.0f, 0.0f, 0.0f, 0.0f};

// The order in which the program writes them on its plug-in line.
inline constexpr std::array<Param, kParamCount> kConfigLineOrder = {
    kSteps, kBoom, kShots, kFloor, kBoomUp, kShotUp, kX1, kX2, kX3, kGain, kCeil, kOn, kPre};

// Crossover positions the program writes (about 140, 520 and 2200 Hz),
// rounded to four decimals on the line.
inline constexpr double kConfigX1 = 0.44662323265661646;
inline constexpr double kConfigX2 = 0.32858666698531014;
inline constexpr double kConfigX3 = 0.2762705115143893;

// Ranges behind the normalised values.
inline constexpr double kGainMaxDb = 24.0;  // Gain x -> 24*x dB
inline constexpr double kPreMaxDb = 15.0;   // Pre x -> min(24*x, 15) dB
inline constexpr double kCeilRangeDb = 6.0; // Ceil x -> 6*x - 6 dB

// Normalised Ceil for a ceiling in dB (-6..0), and back.
constexpr double ceil_from_db(double db) { return std::clamp((db + kCeilRangeDb) / kCeilRangeDb, 0.0, 1.0); }
constexpr double ceil_to_db(double x) { return kCeilRangeDb * x - kCeilRangeDb; }

// Index of a parameter name, or -1.
constexpr int param_index(std::string_view name) {
    for (int i = 0; i < kParamCount; ++i) {
        if (kParamNames[static_cast<std::size_t>(i)] == name) return i;
    }
    return -1;
}

} // namespace qvdyn
