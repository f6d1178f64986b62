/*
 * Synthesizes room impulse responses from measured head responses and writes one stereo WAV file
 * per stem. A render lays delayed reflections and a decaying noise tail over the direct response,
 * corrects the colour and level of that added part, then trims, fades and rescales the sum to the
 * measured energy. render_room_files starts workers that draw job numbers from one shared atomic
 * counter, and the calling thread reads their results after joining them. Noise is seeded from the
 * job number, so the samples do not depend on how jobs fall to workers. Room descriptions live in
 * a JSON catalogue, from which room_params_for extracts the numbers a render takes.
 */
#include "room.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include "audio_io.h"
#include "fft.h"
#include "json_value.h"

namespace qva {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// Distance from listener to speaker; reflections take their delay and their gain relative to it.
constexpr double kSpeakerDistance = 1.5;
constexpr double kEarHeight = 1.2;
constexpr double kSoundSpeed = 343.0;
// Both limits are amplitude ratios, 10^(-9/20) and 10^(9/20), because they bound a factor applied
// to spectrum values rather than to power.
constexpr double kShapeMin = 0.35481338923357547;  // -9 dB
constexpr double kShapeMax = 2.8183829312644537;   // +9 dB

using Channel = std::vector<double>;

std::vector<double> squares(std::span<const double> v) {
    std::vector<double> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] * v[i];
    return out;
}

double stereo_energy(std::span<const double> l, std::span<const double> r) {
    return pairwise_sum(squares(l)) + pairwise_sum(squares(r));
}

// Equals fs / n up to rounding: n = 1024 at 48000 Hz gives 46.875 Hz. Simplifying the expression
// can change the last bits of the weights derived from it.
double bin_width(std::size_t n, double fs) { return 1.0 / (static_cast<double>(n) * (1.0 / fs)); }

// Real signal filtered by a real per-bin weight at FFT size n, cut to `keep`.
Channel filter_bins(std::span<const double> x, std::span<const double> weight, std::size_t n, std::size_t keep) {
    auto plan = rfft_plan_for(n);
    auto spectrum = rfft(*plan, x);
    for (std::size_t k = 0; k < spectrum.size(); ++k) spectrum[k] *= weight[k];
    auto y = irfft(*plan, spectrum);
    y.resize(keep, 0.0);
    return y;
}

double power_of(const Complex& c) { return c.real() * c.real() + c.imag() * c.imag(); }

bool all_finite(std::span<const double> v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

template <class T>
AudioResult<T> fail(std::string text) {
    return AudioResult<T>::failure(std::move(text));
}

// Twenty digits are enough for a 64-bit value, so the buffer cannot overflow. to_chars writes no
// terminator, hence the explicit end pointer.
std::string decimal(std::size_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

JsonValue room_entry(const char* name, const char* desc) {
    JsonValue e = JsonValue::object();
    e["name"] = name;
    e["desc"] = desc;
    return e;
}

// Both lists are read by position in room_params_for: width, length, height, then the decay times
// of the low, mid and high bands.
JsonValue room_entry(const char* name, const char* desc, std::initializer_list<double> dim,
                     std::initializer_list<double> rt60, double drr, double refl) {
    JsonValue e = room_entry(name, desc);
    e["dim"] = JsonValue::array();
    for (double d : dim) e["dim"].push_back(d);
    e["rt60"] = JsonValue::array();
    for (double t : rt60) e["rt60"].push_back(t);
    e["drr"] = drr;
    e["refl"] = refl;
    return e;
}

}  // namespace

JsonValue room_catalogue_builtin() {
    JsonValue cat = JsonValue::object();
    // This entry has no "dim" or "rt60", so room_params_for fails for it with the text 'dim'.
    cat["seca"] = room_entry("Seca (sin sala)", "Solo las cabezas medidas: la máxima precisión. Recomendada.");
    cat["pequena"] = room_entry("Sala pequeña", "Rebotes cortos y suaves: abre el sonido sin perder dirección.",
                                {3.6, 4.2, 2.5}, {0.22, 0.17, 0.1}, 9.0, 0.55);
    cat["mediana"] = room_entry("Sala mediana", "Más espacio y aire; el sonido se siente más lejos y natural.",
                                {5.0, 6.0, 2.8}, {0.32, 0.26, 0.16}, 6.0, 0.6);
    return cat;
}

JsonValue room_catalogue() { return room_catalogue_builtin(); }

// A missing key is an error that carries the quoted key, but a value that is not an array yields
// an empty list. Items that are not numbers are dropped and later ones move up, so callers must
// check the length before indexing.
AudioResult<std::vector<double>> json_number_list(const JsonValue& obj, std::string_view key) {
    const JsonValue* v = json_member(obj, key);
    if (!v) return fail<std::vector<double>>("'" + std::string(key) + "'");
    std::vector<double> out;
    if (v->is_array()) {
        for (const auto& item : *v) {
            if (item.is_number()) out.push_back(item.get<double>());
        }
    }
    return out;
}

AudioResult<RoomParams> room_params_for(std::string_view room_id) {
    // The entry pointer refers into this local catalogue, so the numbers have to be copied into
    // RoomParams before returning.
    const JsonValue cat = room_catalogue_builtin();
    const JsonValue* entry = json_member(cat, room_id);
    if (!entry) return fail<RoomParams>("'" + std::string(room_id) + "'");
    auto dim = json_number_list(*entry, "dim");
    if (!dim) return fail<RoomParams>(dim.error());
    auto rt60 = json_number_list(*entry, "rt60");
    if (!rt60) return fail<RoomParams>(rt60.error());
    for (const auto* list : {&dim.value(), &rt60.value()}) {
        if (list->size() < 3) {
            return fail<RoomParams>("not enough values to unpack (expected 3, got " + decimal(list->size()) + ")");
        }
    }
    // An absent number becomes 0 without an error: a "refl" of 0 mutes the reflections, and a
    // "drr" of 0 gives the room part as much energy as the direct sound.
    auto number = [&](std::string_view k) {
        const JsonValue* v = json_member(*entry, k);
        return v && v->is_number() ? v->get<double>() : 0.0;
    };
    RoomParams p;
    p.width = dim.value()[0];
    p.length = dim.value()[1];
    p.height = dim.value()[2];
    p.rt60_low = rt60.value()[0];
    p.rt60_mid = rt60.value()[1];
    p.rt60_high = rt60.value()[2];
    p.drr = number("drr");
    p.refl = number("refl");
    return p;
}

// The version is part of the name, so raising it sends new renders to a different folder from the
// old ones.
std::string room_folder_name(std::string_view room_id) {
    return "sala_" + std::string(room_id) + "_v" + std::to_string(kRoomRenderVersion);
}

// Returns an index into the responses, which must be ordered front first, then a left and right
// pair for each further angle. An azimuth of 40 is nearest to 30, at position 1, and gives index
// 2; -40 gives index 1. On a tie the smaller angle wins, so 100 counts as 90.
std::size_t nearest_direction(double azimuth_deg) {
    double w = std::fmod(azimuth_deg + 180.0, 360.0);
    // fmod keeps the sign of its dividend: -200 becomes -20, then 340, and ends as 160 after the
    // subtraction.
    if (w < 0) w += 360.0;
    w -= 180.0;
    const double m = std::abs(w) > 165.0 ? 180.0 : std::abs(w);
    static constexpr double kAngles[] = {0, 30, 90, 110, 135, 150};
    std::size_t best = 0;
    for (std::size_t j = 1; j < std::size(kAngles); ++j) {
        if (std::abs(m - kAngles[j]) < std::abs(m - kAngles[best])) best = j;
    }
    if (best == 0) return 0;
    // Straight behind counts as left, because 180 has been wrapped to -180 by now.
    return w > 0 ? 2 * best : 2 * best - 1;
}

// Reads the three digits after the two-letter prefix and takes the sign from the last letter:
// "az030R" gives 30 and "az110L" gives -110. Positive azimuths lie to the right, as in
// nearest_direction.
double stem_azimuth(std::string_view stem) {
    if (stem == "az000") return 0.0;
    int deg = 0;
    if (stem.size() >= 5) std::from_chars(stem.data() + 2, stem.data() + 5, deg);
    return stem.ends_with('R') ? static_cast<double>(deg) : -static_cast<double>(deg);
}

// Halving the range recursively keeps rounding error far below that of a running sum over long
// responses. The grouping decides the last bits of the result, so changing the block size or the
// split alters the rendered samples slightly.
double pairwise_sum(std::span<const double> v) {
    const std::size_t n = v.size();
    if (n < 8) {
        double s = 0.0;
        for (double x : v) s += x;
        return s;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = v[j];
        std::size_t i = 8;
        for (; i + 8 <= n; i += 8) {
            for (int j = 0; j < 8; ++j) r[j] += v[i + j];
        }
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += v[i];
        return res;
    }
    std::size_t h = n / 2;
    // Rounding down to a multiple of 8 keeps the left part aligned with the eight accumulators:
    // 1000 values split into 496 and 504.
    h -= h % 8;
    return pairwise_sum(v.subspan(0, h)) + pairwise_sum(v.subspan(h));
}

// Computes the k-th output directly from the seed without stepping through earlier ones. The
// unsigned arithmetic is meant to wrap.
std::uint64_t splitmix64_output(std::uint64_t state, std::uint64_t k) {
    std::uint64_t z = state + k * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Box-Muller transform using the cosine half, so each sample consumes two generator outputs: from
// counter 0, sample 0 takes outputs 1 and 2, sample 1 takes 3 and 4.
std::vector<double> gaussian_noise(NoiseState& noise, std::size_t count) {
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t z1 = splitmix64_output(noise.seed, noise.counter + 2 * i + 1);
        const std::uint64_t z2 = splitmix64_output(noise.seed, noise.counter + 2 * i + 2);
        // Adding 1 puts u1 in (0, 1], which keeps the logarithm finite. The smallest value, 2^-53,
        // limits samples to about 8.6 in magnitude.
        const double u1 = static_cast<double>((z1 >> 11) + 1) * 0x1p-53;
        const double u2 = static_cast<double>(z2 >> 11) * 0x1p-53;
        out[i] = std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
    }
    // Advancing the counter makes the next call continue with fresh outputs instead of repeating
    // this noise.
    noise.counter += 2 * count;
    return out;
}

// Averages power over a window of a sixth of an octave to either side. log_freq must be in octaves
// and ascending, since both window edges only move forward; with the prefix sums this makes the
// whole pass linear.
std::vector<double> third_octave_smooth(std::span<const double> power, std::span<const double> log_freq) {
    const std::size_t n = std::min(power.size(), log_freq.size());
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + power[i];
    constexpr double kSixth = 1.0 / 6.0;
    std::vector<double> out(log_freq.size(), 0.0);
    std::size_t lo = 0, hi = 0;
    for (std::size_t j = 0; j < log_freq.size(); ++j) {
        const double x = log_freq[j];
        while (lo < n && log_freq[lo] < x - kSixth) ++lo;
        while (hi < n && log_freq[hi] <= x + kSixth) ++hi;
        const std::size_t width = hi > lo ? hi - lo : 0;
        const double count = width >= 2 ? static_cast<double>(width) : 1.0;
        // The tiny offset keeps the result above zero for silent bins, which are later divided and
        // rooted.
        out[j] = (prefix[std::max(hi, lo)] - prefix[lo]) / count + 1e-30;
    }
    return out;
}

// For a 256-sample response at 48000 Hz and a longest decay of 0.22 s, tail_max is about 11616,
// total 11872, t0 288, tail 11328 and tail_offset 352. The tail then ends at 11680, inside the
// total.
RoomRenderSizes room_render_sizes(std::size_t response_length, std::uint32_t rate, const RoomParams& room) {
    const double fs = static_cast<double>(rate);
    double longest = room.rt60_low;
    if (room.rt60_mid > longest) longest = room.rt60_mid;
    if (room.rt60_high > longest) longest = room.rt60_high;
    RoomRenderSizes s;
    s.tail_max = static_cast<std::size_t>(saturate_to_u64(longest * 1.1 * fs));
    const std::size_t m = std::max(s.tail_max, response_length);
    s.total = response_length + m;
    s.t0 = static_cast<std::size_t>(saturate_to_u64(0.006 * fs));
    s.tail = m > s.t0 ? m - s.t0 : 0;
    s.tail_offset = s.t0 + response_length / 4;
    return s;
}

// Builds the room part on top of the direct sound, isolates it for correction, and adds the direct
// sound back unchanged before the final trim. The noise state advances with each call, so an
// identical result needs an identical starting state.
AudioResult<StereoResponse> render_room_ir(std::span<const StereoResponse> responses, double azimuth_deg,
                                           std::uint32_t rate, const RoomParams& room, NoiseState& noise) {
    using R = AudioResult<StereoResponse>;
    if (responses.size() < kRoomStems.size()) return fail<StereoResponse>("faltan respuestas medidas");
    for (const auto& r : responses) {
        // An empty measured file would give a response of zero energy and a
        // division by zero in the final normalisation.
        if (r.left.empty()) return fail<StereoResponse>("respuesta medida sin muestras");
        if (r.right.size() < r.left.size()) return fail<StereoResponse>("respuesta medida con canales desiguales");
    }
    const double fs = static_cast<double>(rate);
    const StereoResponse& direct = responses[nearest_direction(azimuth_deg)];
    const std::span<const double> hl = direct.left, hr = direct.right;
    const std::size_t lh = hl.size();
    const RoomRenderSizes sz = room_render_sizes(lh, rate, room);
    if (sz.tail < 2) return fail<StereoResponse>("cola de sala demasiado corta");
    const std::size_t n_total = sz.total;

    // The direct sound and the reference energy.
    Channel out_l(n_total, 0.0), out_r(n_total, 0.0);
    for (std::size_t k = 0; k < lh; ++k) {
        out_l[k] += hl[k];
        out_r[k] += hr[k];
    }
    // Reference for three later scalings: the noise tail, the corrected room part and the finished
    // response.
    const double energy = stereo_energy(hl, hr);

    // Six first-order image sources.
    const double a = azimuth_deg * kDegToRad;
    // The listener stands at x = y = 0, with y pointing ahead and x to the right, so azimuth 90
    // puts the speaker at (1.5, 0).
    const double sx = kSpeakerDistance * std::sin(a), sy = kSpeakerDistance * std::cos(a);
    struct Image {
        double x, y, z, coef, cutoff;
    };
    const double w = room.width, lr = room.length, hgt = room.height;
    // Each image mirrors the speaker in one surface, as 2 * surface - position. The side walls are
    // half a width away, the front wall 0.58 and the back wall 0.42 of the length. The last two
    // rows are floor and ceiling, which change only the height.
    const Image images[] = {
        {2.0 * (0.5 * w) - sx, sy, kEarHeight, 1.0, 9000.0},
        {2.0 * (-0.5 * w) - sx, sy, kEarHeight, 1.0, 9000.0},
        {sx, 2.0 * (0.58 * lr) - sy, kEarHeight, 1.0, 9000.0},
        {sx, 2.0 * (-0.42 * lr) - sy, kEarHeight, 1.0, 9000.0},
        {sx, sy, -kEarHeight, 0.85, 4000.0},
        {sx, sy, 2.0 * hgt - kEarHeight, 0.9, 6000.0},
    };
    for (const auto& im : images) {
        const double dz = im.z - kEarHeight;
        const double d = std::sqrt(im.x * im.x + im.y * im.y + dz * dz);
        // In the small room at azimuth 0 the first image is at (3.6, 1.5), a distance of 3.9. The
        // extra path of 2.4 takes about 7 ms, or 336 samples at 48000 Hz.
        const std::int64_t delay = saturate_to_i64(std::nearbyint((d - kSpeakerDistance) / kSoundSpeed * fs));
        // Skips reflections that would not arrive after the direct sound, as well as those that
        // would run past the end. It also keeps d above zero for the division below and start
        // below n_total.
        if (delay <= 0 || lh + static_cast<std::uint64_t>(delay) >= n_total) continue;
        // atan2 receives x before y because azimuth is measured from straight ahead. Height is
        // ignored, so floor and ceiling reflections reuse the speaker's own direction.
        const StereoResponse& pair = responses[nearest_direction(std::atan2(im.x, im.y) * kRadToDeg)];
        const double gain = im.coef * room.refl * kSpeakerDistance / d;
        Channel gl(pair.left), gr(pair.right);
        for (double& v : gl) v *= gain;
        for (double& v : gr) v *= gain;
        const std::size_t len = gl.size();
        const std::size_t n = next_power_of_two(2 * std::max<std::size_t>(len, 2));
        const double bw = bin_width(n, fs);
        std::vector<double> weight(n / 2 + 1);
        for (std::size_t k = 0; k < weight.size(); ++k) {
            const double ratio = static_cast<double>(k) * bw / im.cutoff;
            // First-order low-pass magnitude: 1 at 0 Hz and about 0.707 at the cutoff.
            weight[k] = 1.0 / std::sqrt(ratio * ratio + 1.0);
        }
        const Channel fl = filter_bins(gl, weight, n, len);
        const Channel fr = filter_bins(gr, weight, n, len);
        // Responses of different lengths could reach past the end: clip there.
        const std::size_t start = static_cast<std::size_t>(delay);
        const std::size_t count = std::min(len, n_total - start);
        for (std::size_t k = 0; k < count; ++k) {
            out_l[start + k] += fl[k];
            out_r[start + k] += fr[k];
        }
    }

    // A three-band decaying noise tail.
    {
        const std::size_t t_len = sz.tail;
        const std::size_t nt = next_power_of_two(t_len);
        const double bw = bin_width(nt, fs);
        const std::size_t bins = nt / 2 + 1;
        std::vector<double> band_weight[3], rolloff(bins);
        for (auto& bwv : band_weight) bwv.resize(bins);
        // The three band weights add up to 1 in every bin. Low ends sharply at 300 Hz, while mid
        // hands over to high linearly from 2500 to 5000 Hz; at 3500 Hz they are 0.6 and 0.4.
        for (std::size_t k = 0; k < bins; ++k) {
            const double f = static_cast<double>(k) * bw;
            const double low = f < 300.0 ? 1.0 : 0.0;
            const double high = std::clamp((f - 2500.0) / 2500.0, 0.0, 1.0);
            const double mid = std::clamp(1.0 - low - high, 0.0, 1.0);
            band_weight[0][k] = low;
            band_weight[1][k] = mid;
            band_weight[2][k] = high;
            rolloff[k] = 1.0 / std::sqrt(std::pow(f / 9000.0, 4.0) + 1.0);
        }
        const double rt60[3] = {room.rt60_low, room.rt60_mid, room.rt60_high};
        std::vector<double> t(t_len);
        for (std::size_t k = 0; k < t_len; ++k) t[k] = static_cast<double>(k) / fs;
        auto plan = rfft_plan_for(nt);
        // The order of these draws is part of the result: common noise first, then the left ear's,
        // then the right ear's, all from the same advancing state.
        const auto sa = rfft(*plan, gaussian_noise(noise, t_len));
        const auto sb = rfft(*plan, gaussian_noise(noise, t_len));
        const auto sc = rfft(*plan, gaussian_noise(noise, t_len));
        // Share of the common noise per band: the ears share 81 % of the low
        // band's power, 16 % of the mid band's and none of the high band's.
        static constexpr double kCommon[3] = {0.9, 0.4, 0.0};
        // Each value is sqrt(1 - common^2), so mixing keeps a band's expected power the same
        // whatever its shared part: 0.81 + 0.19 = 1 for the low band.
        static constexpr double kOwn[3] = {0.4358898943540673, 0.916515138991168, 1.0};
        auto make_tail = [&](const std::vector<Complex>& own) {
            Channel tail(t_len, 0.0);
            // Bands return to the time domain separately because each one decays at its own rate.
            for (int b = 0; b < 3; ++b) {
                std::vector<Complex> spectrum(bins);
                for (std::size_t k = 0; k < bins; ++k) {
                    const double s = band_weight[b][k] * rolloff[k];
                    const double mr = kCommon[b] * sa[k].real() + kOwn[b] * own[k].real();
                    const double mi = kCommon[b] * sa[k].imag() + kOwn[b] * own[k].imag();
                    spectrum[k] = Complex(s * mr, s * mi);
                }
                const auto x = irfft(*plan, spectrum);
                // exp(-6.91) is about 0.001, so a band has fallen by 60 dB when t reaches its
                // rt60.
                for (std::size_t k = 0; k < t_len; ++k) tail[k] += x[k] * std::exp(-6.91 * t[k] / rt60[b]);
            }
            // A linear rise over the first 4 ms lets the tail start from zero instead of with a
            // click.
            for (std::size_t k = 0; k < t_len; ++k) tail[k] *= std::min(t[k] / 0.004, 1.0);
            return tail;
        };
        Channel tail_l = make_tail(sb);
        Channel tail_r = make_tail(sc);
        double pl = 0.0, pr = 0.0;
        for (double v : tail_l) pl += v * v;
        for (double v : tail_r) pr += v * v;
        const double p = pl + pr;
        if (p > 0) {
            // drr is a power ratio in decibels: 9 dB leaves the tail with about 1/7.94 of the
            // direct energy. This sets its balance against the reflections; the two are rescaled
            // together further down.
            const double scale = std::sqrt(energy / p / std::pow(10.0, room.drr / 10.0));
            for (double& v : tail_l) v *= scale;
            for (double& v : tail_r) v *= scale;
        }
        const std::size_t o = sz.tail_offset;
        const std::size_t count = o < n_total ? std::min(t_len, n_total - o) : 0;
        for (std::size_t k = 0; k < count; ++k) {
            out_l[o + k] += tail_l[k];
            out_r[o + k] += tail_r[k];
        }
    }

    // Match the room part's smoothed spectrum to the direct sound's.
    Channel wet_l = std::move(out_l), wet_r = std::move(out_r);
    // Subtracting the direct sound leaves just reflections and tail, so the correction below
    // cannot colour the direct response.
    for (std::size_t k = 0; k < lh; ++k) {
        wet_l[k] -= hl[k];
        wet_r[k] -= hr[k];
    }
    {
        // Doubling the length gives the backward ringing of the zero-phase correction room to wrap
        // into samples that the later resize drops.
        const std::size_t ns = next_power_of_two(2 * n_total);
        const double bw = bin_width(ns, fs);
        const std::size_t bins = ns / 2 + 1;
        std::vector<double> freq(bins), lf(bins);
        for (std::size_t k = 0; k < bins; ++k) {
            freq[k] = static_cast<double>(k) * bw;
            // Flooring at 1 Hz avoids the logarithm of zero in the first bin.
            lf[k] = std::log2(std::max(freq[k], 1.0));
        }
        auto plan = rfft_plan_for(ns);
        const auto dl = rfft(*plan, hl), dr = rfft(*plan, hr);
        auto wl = rfft(*plan, wet_l), wr = rfft(*plan, wet_r);
        std::vector<double> pd(bins), pw(bins);
        for (std::size_t k = 0; k < bins; ++k) {
            pd[k] = power_of(dl[k]) + power_of(dr[k]);
            pw[k] = power_of(wl[k]) + power_of(wr[k]);
        }
        const auto sd = third_octave_smooth(pd, lf);
        const auto sw = third_octave_smooth(pw, lf);
        std::vector<double> shape(bins), mid_squares;
        for (std::size_t k = 0; k < bins; ++k) {
            shape[k] = std::sqrt(sd[k] / std::max(sw[k], 1e-30));
            if (freq[k] > 200.0 && freq[k] < 8000.0) mid_squares.push_back(shape[k] * shape[k]);
        }
        // Dividing by the RMS of the correction between 200 and 8000 Hz leaves a change of colour
        // rather than of overall level, so the clamp limits apply around that average.
        const double norm = std::sqrt(pairwise_sum(mid_squares) / static_cast<double>(mid_squares.size()));
        for (auto& s : shape) s = std::clamp(s / norm, kShapeMin, kShapeMax);
        for (std::size_t k = 0; k < bins; ++k) {
            wl[k] *= shape[k];
            wr[k] *= shape[k];
        }
        wet_l = irfft(*plan, wl);
        wet_r = irfft(*plan, wr);
        wet_l.resize(n_total);
        wet_r.resize(n_total);
        // The correction can smear energy ahead of the reflections; clearing the first half of the
        // direct response's span keeps its onset unaltered.
        for (std::size_t k = 0; k < lh / 2; ++k) {
            wet_l[k] = 0.0;
            wet_r[k] = 0.0;
        }
        // Measured again because both the correction and the clearing changed the energy; this
        // scaling makes the room part meet the requested drr.
        const double p2 = stereo_energy(wet_l, wet_r);
        if (p2 > 0) {
            const double scale = std::sqrt(energy / p2 / std::pow(10.0, room.drr / 10.0));
            for (double& v : wet_l) v *= scale;
            for (double& v : wet_r) v *= scale;
        }
    }

    // The direct sound back, trim, fade-out, energy of the measured response.
    StereoResponse out{std::move(wet_l), std::move(wet_r)};
    for (std::size_t k = 0; k < lh; ++k) {
        out.left[k] += hl[k];
        out.right[k] += hr[k];
    }
    // Cuts after the last sample above 1e-6 in either channel. If none is that loud, the full
    // length stays.
    std::size_t end = n_total;
    for (std::size_t k = n_total; k-- > 0;) {
        if (std::max(std::abs(out.left[k]), std::abs(out.right[k])) > 1e-6) {
            end = k + 1;
            break;
        }
    }
    out.left.resize(end);
    out.right.resize(end);
    const std::size_t fade = static_cast<std::size_t>(saturate_to_u64(0.01 * fs));
    // Requiring two samples keeps fade - 1 from being zero. At 48000 Hz the fade covers 480
    // samples, and its last factor is set to exactly 0 so that rounding cannot leave a residue.
    if (fade >= 2 && fade <= end) {
        const double step = -1.0 / static_cast<double>(fade - 1);
        for (std::size_t j = 0; j < fade; ++j) {
            const double factor = j == fade - 1 ? 0.0 : 1.0 + static_cast<double>(j) * step;
            out.left[end - fade + j] *= factor;
            out.right[end - fade + j] *= factor;
        }
    }
    // Restores the energy of the measured response, so choosing a room does not change this
    // measure of loudness. A zero p3 would produce non-finite samples, which the check below turns
    // into an error.
    const double p3 = stereo_energy(out.left, out.right);
    const double scale = std::sqrt(energy / p3);
    for (double& v : out.left) v *= scale;
    for (double& v : out.right) v *= scale;
    if (!all_finite(out.left) || !all_finite(out.right)) return fail<StereoResponse>("la respuesta de sala no es finita");
    return R(std::move(out));
}

std::vector<RoomJobResult> hrir_worker(RoomRenderContext& context) {
    std::vector<RoomJobResult> results;
    for (;;) {
        // The atomic increment hands each index to exactly one worker. Every worker also takes one
        // index past the end before it stops, so the counter must be reset to 0 before a context
        // is used again.
        const std::uint64_t job = context.next_job.fetch_add(1);
        if (job >= kRoomStems.size()) return results;
        RoomJobResult result;
        result.stem = std::string(kRoomStems[job]);
        // An exception becomes this job's error text, since one that escaped a thread function
        // would terminate the process. The worker then goes on to the next job.
        try {
            // The noise of a job depends only on the job, never on the worker.
            NoiseState noise{splitmix64_output(1000 + job, 1), 0};
            auto rendered = render_room_ir(context.responses, stem_azimuth(result.stem), context.rate, context.room, noise);
            if (!rendered) {
                result.error = rendered.error();
            } else {
                const auto& ir = rendered.value();
                // The file holds single-precision samples: a double too large
                // for a float would be written as infinity.
                auto fits = [](double v) { return std::isfinite(static_cast<float>(v)); };
                if (!std::all_of(ir.left.begin(), ir.left.end(), fits) ||
                    !std::all_of(ir.right.begin(), ir.right.end(), fits)) {
                    result.error = "la respuesta de sala no es finita";
                } else {
                    const auto bytes = float_wav_bytes(ir.left, ir.right, context.rate);
                    result.error = write_file_via_temp(context.folder / (result.stem + ".wav"), bytes);
                }
            }
        } catch (const std::exception& e) {
            result.error = e.what();
        }
        results.push_back(std::move(result));
    }
}

unsigned room_worker_count() {
    const unsigned hw = std::thread::hardware_concurrency();
    // The standard library reports 0 when the core count is unknown. Above that, more threads than
    // stems would find no work.
    if (hw == 0) return 2;
    return std::min<unsigned>(hw, static_cast<unsigned>(kRoomStems.size()));
}

std::optional<std::string> render_room_files(RoomRenderContext& context, unsigned workers) {
    workers = std::max(1u, workers);
    // Sized before any thread starts and not resized afterwards, so the slot references stay
    // valid. Each thread writes its own slot, which makes a lock unnecessary.
    std::vector<std::vector<RoomJobResult>> per_worker(workers);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
        try {
            threads.emplace_back([&context, &slot = per_worker[i]] { slot = hrir_worker(context); });
        } catch (const std::system_error&) {
            break;  // the workers already started take the remaining jobs
        }
    }
    if (threads.empty()) per_worker[0] = hrir_worker(context);
    // Results may be read only after every join. The error returned is the first in worker order,
    // not job order, and files already written stay in the folder.
    for (auto& t : threads) t.join();
    for (const auto& results : per_worker) {
        for (const auto& r : results) {
            if (r.error) return r.error;
        }
    }
    return std::nullopt;
}

}  // namespace qva
