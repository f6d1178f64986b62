// The installed head-response sets, read the way the program reads them:
// every file through the WAV reader, info.json through the JSON reader, an
// apply that copies each set and renders a room from it, and an impulse
// through d1 that must reach the near ear first by the set's interaural delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "eqapo_test_util.h"
#include "fft.h"
#include "json_text.h"
#include "room.h"
#include "spatial_tables.h"
#include "wav.h"

namespace qva {
namespace {

namespace fs = std::filesystem;
using test::read_all;

const fs::path kSets = fs::path(QV_SOURCE_DIR) / "runtime-data" / "hrir";
constexpr std::uint32_t kRates[] = {44100, 48000, 88200, 96000, 192000};

JsonValue info_of(std::string_view head) {
    auto parsed = json_parse_strict_value(read_all(kSets / std::string(head) / "info.json"));
    EXPECT_TRUE(parsed.has_value()) << head;
    return parsed ? *parsed : JsonValue::object();
}

StereoResponse load(std::string_view head, std::uint32_t rate, std::string_view stem) {
    const fs::path p = kSets / std::string(head) / std::to_string(rate) / (std::string(stem) + ".wav");
    auto wav = read_wav(p);
    EXPECT_TRUE(wav.ok()) << p << ": " << (wav.ok() ? "" : wav.error());
    if (!wav.ok()) return {};
    EXPECT_EQ(wav.value().channels, 2u) << p;
    auto pair = stereo_response(wav.value(), rate);
    EXPECT_TRUE(pair.ok()) << p;
    return pair.ok() ? pair.value() : StereoResponse{};
}

// Full convolution of a unit impulse placed `at` samples into a silent input.
std::vector<double> impulse_through(const std::vector<double>& h, std::size_t at, std::size_t length) {
    std::vector<double> in(length, 0.0), out(length, 0.0);
    in[at] = 1.0;
    for (std::size_t n = 0; n < length; ++n)
        for (std::size_t k = 0; k < h.size() && k <= n; ++k) out[n] += h[k] * in[n - k];
    return out;
}

// Arrival time in samples: where |x| first reaches 10 % of its peak,
// interpolated linearly between the samples around the crossing.
double arrival(const std::vector<double>& x) {
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::abs(v));
    const double thr = 0.1 * peak;
    for (std::size_t k = 1; k < x.size(); ++k) {
        const double a = std::abs(x[k - 1]), b = std::abs(x[k]);
        if (b >= thr) return a >= thr ? double(k - 1) : double(k - 1) + (thr - a) / (b - a);
    }
    return -1;
}

// Lag of the right ear behind the left, in samples: the peak of the
// interaural cross-correlation, interpolated eight times by zero-padding
// the cross-spectrum.
double interaural_lag(const std::vector<double>& left, const std::vector<double>& right) {
    constexpr std::size_t kOver = 8;
    const std::size_t n = next_power_of_two(2 * left.size());
    auto padded = [n](const std::vector<double>& x) {
        std::vector<double> p(n, 0.0);
        std::copy(x.begin(), x.end(), p.begin());
        return p;
    };
    const auto& plan = *rfft_plan_for(n);
    const auto l = rfft(plan, padded(left));
    const auto r = rfft(plan, padded(right));
    std::vector<Complex> cross(kOver * n / 2 + 1, Complex(0.0, 0.0));
    for (std::size_t k = 0; k < l.size(); ++k) cross[k] = r[k] * std::conj(l[k]);
    const auto c = irfft(*rfft_plan_for(kOver * n), cross);
    const std::size_t peak = std::size_t(std::max_element(c.begin(), c.end()) - c.begin());
    const double lag = peak < c.size() / 2 ? double(peak) : double(peak) - double(c.size());
    return lag / kOver;
}

double energy(const std::vector<double>& x) {
    double e = 0;
    for (double v : x) e += v * v;
    return e;
}

TEST(InstalledHrirSets, EveryRateHoldsElevenStereoFilesThatTheReaderAccepts) {
    for (const auto& head : kHrirHeads) {
        const JsonValue info = info_of(head.id);
        for (std::uint32_t rate : kRates) {
            SCOPED_TRACE(std::string(head.id) + " " + std::to_string(rate));
            const auto frames = info["wav"]["frames"][std::to_string(rate)].get<std::size_t>();
            for (std::string_view stem : kRoomStems) {
                const StereoResponse r = load(head.id, rate, stem);
                ASSERT_EQ(r.left.size(), frames) << stem;
                ASSERT_EQ(r.right.size(), r.left.size()) << stem;
                double peak = 0;
                for (std::size_t k = 0; k < r.left.size(); ++k) {
                    ASSERT_TRUE(std::isfinite(r.left[k]) && std::isfinite(r.right[k])) << stem;
                    peak = std::max({peak, std::abs(r.left[k]), std::abs(r.right[k])});
                }
                EXPECT_GT(peak, 0.02) << stem;
                EXPECT_LT(peak, 1.0) << stem;
                // The fade-out leaves the last frame silent, so the cut adds no click.
                EXPECT_LT(std::abs(r.left.back()) + std::abs(r.right.back()), 1e-6) << stem;
            }
        }
    }
}

TEST(InstalledHrirSets, InfoDescribesTheSetAndCreditsItsSource) {
    for (const auto& head : kHrirHeads) {
        SCOPED_TRACE(std::string(head.id));
        const JsonValue info = info_of(head.id);
        EXPECT_EQ(info["id"], std::string(head.id));
        EXPECT_EQ(info["name"], std::string(head.name));
        EXPECT_EQ(info["cred"], std::string(head.cred));
        ASSERT_EQ(info["stems"].size(), kRoomStems.size());
        for (std::size_t i = 0; i < kRoomStems.size(); ++i) EXPECT_EQ(info["stems"][i], std::string(kRoomStems[i]));
        ASSERT_EQ(info["directions"].size(), kRoomStems.size());
        for (const auto& d : info["directions"]) {
            // A stand-in direction is never far from the one asked for.
            const double asked = d["azimuth"].get<double>(), used = d["measured_azimuth"].get<double>();
            EXPECT_LE(std::abs(asked - used), 2.0) << d["stem"];
            EXPECT_EQ(d["nearest"].get<bool>(), asked != used) << d["stem"];
        }
        EXPECT_EQ(info["content_sha256"].get<std::string>().size(), 64u);
    }
    const std::string licences = read_all(kSets / "LICENSES.txt");
    for (const char* needed : {"Apache License", "CC BY 4.0", "Brinkmann", "University of York", "pyfar"})
        EXPECT_NE(licences.find(needed), std::string::npos) << needed;
}

TEST(InstalledHrirSets, ImpulseAt30LeftReachesTheLeftEarFirstByTheInterauralDelay) {
    const JsonValue info = info_of("d1");
    double itd_us = 0;
    for (const auto& d : info["directions"])
        if (d["stem"] == "az030L") itd_us = d["itd_us"].get<double>();
    // The d1 source states its onsets exactly: 18 samples at 48 kHz.
    ASSERT_NEAR(itd_us, 375.0, 0.05);
    for (std::uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        const StereoResponse r = load("d1", rate, "az030L");
        const std::size_t at = rate / 100;  // 10 ms of silence first
        const auto left = impulse_through(r.left, at, at + r.left.size());
        const auto right = impulse_through(r.right, at, at + r.right.size());
        const double tl = (arrival(left) - double(at)) / rate * 1e6;
        const double tr = (arrival(right) - double(at)) / rate * 1e6;
        EXPECT_GT(tl, 0.0);
        EXPECT_LT(tl, tr) << "left " << tl << " us, right " << tr << " us";
        // The right ear hears the left ear's signal later by the set's
        // interaural delay, at every rate (within half a sample at 48 kHz).
        EXPECT_NEAR(interaural_lag(left, right) / rate * 1e6, itd_us, 10.0);
        // The near ear is also the louder one.
        EXPECT_GT(energy(left), 4.0 * energy(right));
    }
}

TEST(InstalledHrirSets, SideOfArrivalAndDelayFollowTheStemForEveryHead) {
    for (const auto& head : kHrirHeads) {
        const JsonValue info = info_of(head.id);
        for (const auto& d : info["directions"]) {
            const std::string stem = d["stem"].get<std::string>();
            if (stem == "az000") continue;
            SCOPED_TRACE(std::string(head.id) + " " + stem);
            const StereoResponse r = load(head.id, 48000, stem);
            const bool left_first = stem.back() == 'L';
            const double lag_us = interaural_lag(r.left, r.right) / 48000 * 1e6;
            EXPECT_EQ(lag_us > 0, left_first) << lag_us;
            // The same measurement as the converter recorded, made independently.
            EXPECT_NEAR(lag_us, d["xcorr_itd_us"].get<double>(), 10.0);
            EXPECT_EQ(arrival(r.left) < arrival(r.right), left_first);
            EXPECT_EQ(energy(r.left) > energy(r.right), left_first);
        }
    }
}

TEST(InstalledHrirSets, HeadsShareOneLoudness) {
    // Mean energy of the 22 ears at 48 kHz: switching heads must not change
    // the loudness of the virtual surround.
    std::vector<double> level_db;
    for (const auto& head : kHrirHeads) {
        double sum = 0;
        for (std::string_view stem : kRoomStems) {
            const StereoResponse r = load(head.id, 48000, stem);
            sum += energy(r.left) + energy(r.right);
        }
        level_db.push_back(10.0 * std::log10(sum / 22.0));
    }
    const auto [lo, hi] = std::minmax_element(level_db.begin(), level_db.end());
    EXPECT_LT(*hi - *lo, 0.5) << "d1 " << level_db[0] << " ku100 " << level_db[1] << " fabian " << level_db[2];
    EXPECT_NEAR(level_db[0], -6.0, 1.0);
}

TEST(InstalledHrirSets, ApplyCopiesEachSetAndRendersARoomFromIt) {
    for (const auto& head : kHrirHeads) {
        SCOPED_TRACE(std::string(head.id));
        test::EqapoRig rig;
        fs::copy(kSets, rig.install / "hrir", fs::copy_options::recursive);
        rig.platform->channels[test::kOutId] = 8;
        rig.platform->rates[test::kOutId] = 44100;
        rig.set("spatial_on", true);
        rig.set("hrir_head", std::string(head.id));
        rig.set("hrir_room", "pequena");
        auto r = rig.apply();
        ASSERT_TRUE(r.ok()) << *r.error;
        const fs::path copy = rig.config / "qvaudio_hrir" / std::string(head.id);
        EXPECT_EQ(read_all(copy / "info.json"), read_all(kSets / std::string(head.id) / "info.json"));
        const fs::path room = copy / "44100" / "sala_pequena_v2";
        for (std::string_view stem : kRoomStems) {
            auto wav = read_wav(room / (std::string(stem) + ".wav"));
            ASSERT_TRUE(wav.ok()) << stem;
            EXPECT_EQ(wav.value().rate, 44100u);
            // The room response keeps the measured response's energy.
            const StereoResponse dry = load(head.id, 44100, stem);
            const auto wet = stereo_response(wav.value(), 44100).value();
            EXPECT_NEAR(energy(wet.left) + energy(wet.right), energy(dry.left) + energy(dry.right),
                        1e-3 * (energy(dry.left) + energy(dry.right)))
                << stem;
        }
        const std::string want = "Convolution: qvaudio_hrir\\" + std::string(head.id) +
                                 "\\44100\\sala_pequena_v2\\az030L.wav";
        EXPECT_NE(rig.include_text().find(want), std::string::npos) << rig.include_text();
    }
}

}  // namespace
}  // namespace qva
