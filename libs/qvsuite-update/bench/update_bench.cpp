// Update library benchmarks, each against a reference in the same run, with
// the ratios (ours / reference time) printed at the end:
//   SHA-256 and SHA-512 against OpenSSL's EVP (goal: within 3x),
//   Ed25519 verification against libsodium (goal: within 3x),
//   inflate and CRC-32 against zlib (goals: within 3x and 2x).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "ed25519.h"
#include "inflate.h"
#include "sha.h"
#include "recording_reporter.h"

namespace {

// Each pair of benchmarks runs our code and a reference library over the same inputs, and main
// then looks up both recorded times by benchmark name and divides them. The inputs come from fixed
// seeds and sit in function-local statics, built on first use and shared by both sides of a pair.
// The inflate pair chains two of them: packed_text compresses text_data, whose size is then the
// output size on both sides. A renamed benchmark must be renamed in main's table too, or its ratio
// is left out.
std::string random_bytes(std::size_t n, std::uint64_t seed, int alphabet = 256) {
    std::mt19937_64 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() % alphabet);
    return s;
}

// Text-like data: words from a small vocabulary, compressible about 3:1.
const std::string& text_data() {
    static const std::string text = [] {
        const char* words[] = {"pasos ", "escucha ", "ecualizador ", "micrófono ", "perfil ", "sala ", "voz ",
                               "respaldo ", "señal ", "QV ", "Audio ", "compresor ", "limitador ", "canal\n", "7.1 "};
        std::mt19937_64 gen(1);
        std::string s;
        // The size is tested before each append, so the text ends slightly past 4 MiB (4194304
        // bytes); users take size() rather than that figure.
        while (s.size() < (4u << 20)) {
            s += words[gen() % std::size(words)];
            // About one word in seven is followed by a number from 0 to 99999, which breaks up the
            // repetition of the vocabulary.
            if (gen() % 7 == 0) s += std::to_string(gen() % 100000);
        }
        return s;
    }();
    return text;
}

const std::string& hash_data() {
    static const std::string d = random_bytes(1 << 20, 2);
    return d;
}

void BM_Sha256_Ours(benchmark::State& st) {
    // DoNotOptimize keeps the digest alive; without it the compiler could drop work whose result
    // nobody reads.
    for (auto _ : st) benchmark::DoNotOptimize(qvu::sha256(hash_data()));
    st.SetBytesProcessed(st.iterations() * hash_data().size());
}
void BM_Sha256_OpenSsl(benchmark::State& st) {
    unsigned char out[32];
    unsigned len;
    for (auto _ : st) EVP_Digest(hash_data().data(), hash_data().size(), out, &len, EVP_sha256(), nullptr);
    st.SetBytesProcessed(st.iterations() * hash_data().size());
}
void BM_Sha512_Ours(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(qvu::sha512(hash_data()));
    st.SetBytesProcessed(st.iterations() * hash_data().size());
}
void BM_Sha512_OpenSsl(benchmark::State& st) {
    unsigned char out[64];
    unsigned len;
    for (auto _ : st) EVP_Digest(hash_data().data(), hash_data().size(), out, &len, EVP_sha512(), nullptr);
    st.SetBytesProcessed(st.iterations() * hash_data().size());
}

// One signed manifest-sized message.
struct Signed {
    unsigned char pk[32], sk[64], sig[64];
    // This initializer runs before the constructor body, so the message is already filled when it
    // is signed there.
    std::string msg = random_bytes(600, 3);
    Signed() {
        // sodium_init returns 1 when the library was already set up, so only a negative value is a
        // failure.
        if (sodium_init() < 0) std::abort();
        // The temporary seed string lives until the end of this full expression, long enough for
        // the call to read it.
        crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(random_bytes(32, 4).data()));
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    }
};
const Signed& signed_message() {
    static const Signed s;
    return s;
}

void BM_Verify_Ours(benchmark::State& st) {
    const Signed& s = signed_message();
    std::array<std::uint8_t, 32> key;
    std::copy(s.pk, s.pk + 32, key.begin());
    for (auto _ : st) {
        // A rejected signature can return early and would be timed as a fast verification, so it
        // aborts the run.
        if (!qvu::ed25519_verify(key, qvu::as_bytes(s.msg), std::span<const std::uint8_t>(s.sig, 64))) std::abort();
    }
}
void BM_Verify_Sodium(benchmark::State& st) {
    const Signed& s = signed_message();
    for (auto _ : st) {
        if (crypto_sign_verify_detached(s.sig, reinterpret_cast<const unsigned char*>(s.msg.data()), s.msg.size(), s.pk) != 0)
            std::abort();
    }
}

std::string deflate_raw(const std::string& data, int level) {
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header or checksum, over a 32 KiB
    // window; BM_Inflate_Zlib has to pass the same -15.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Asked after deflateInit2, the bound reflects the chosen settings and gives room for the
    // single Z_FINISH call to complete the stream.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
const std::string& packed_text() {
    static const std::string p = deflate_raw(text_data(), 6);
    return p;
}

void BM_Inflate_Ours(benchmark::State& st) {
    for (auto _ : st) {
        qvu::InflateResult r = qvu::inflate(packed_text(), text_data().size());
        if (!r.ok()) std::abort();
        benchmark::DoNotOptimize(r.bytes.data());
    }
    st.SetBytesProcessed(st.iterations() * text_data().size());
}
void BM_Inflate_Zlib(benchmark::State& st) {
    for (auto _ : st) {
        // Same work as ours: a fresh output buffer of the declared size.
        std::string out(text_data().size(), '\0');
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed_text().data()));
        z.avail_in = static_cast<uInt>(packed_text().size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // Z_STREAM_END means the whole stream was decoded and fitted the buffer; any other result
        // would time partial work.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(st.iterations() * text_data().size());
}

void BM_Crc32_Ours(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(qvu::crc32(hash_data()));
    st.SetBytesProcessed(st.iterations() * hash_data().size());
}
void BM_Crc32_Zlib(benchmark::State& st) {
    for (auto _ : st)
        benchmark::DoNotOptimize(::crc32(0, reinterpret_cast<const Bytef*>(hash_data().data()), static_cast<uInt>(hash_data().size())));
    st.SetBytesProcessed(st.iterations() * hash_data().size());
}

// BENCHMARK registers each function under its own name, the key that main's table uses.
BENCHMARK(BM_Sha256_Ours);
BENCHMARK(BM_Sha256_OpenSsl);
BENCHMARK(BM_Sha512_Ours);
BENCHMARK(BM_Sha512_OpenSsl);
BENCHMARK(BM_Verify_Ours);
BENCHMARK(BM_Verify_Sodium);
BENCHMARK(BM_Inflate_Ours);
BENCHMARK(BM_Inflate_Zlib);
BENCHMARK(BM_Crc32_Ours);
BENCHMARK(BM_Crc32_Zlib);

using qvbench::RecordingReporter;

}  // namespace

int main(int argc, char** argv) {
    qvbench::InterleavedArgs args(argc, argv);
    char** av = args.argv();
    // Initialize reads the benchmark flags and removes those it recognises, so it comes before the
    // run they control.
    benchmark::Initialize(&args.argc(), av);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Pair {
        const char* what;
        const char* ours;
        const char* reference;
        double goal;
    };
    const Pair pairs[] = {
        {"SHA-256 vs OpenSSL EVP", "BM_Sha256_Ours", "BM_Sha256_OpenSsl", 3},
        {"SHA-512 vs OpenSSL EVP", "BM_Sha512_Ours", "BM_Sha512_OpenSsl", 3},
        {"Ed25519 verify vs libsodium", "BM_Verify_Ours", "BM_Verify_Sodium", 3},
        {"inflate vs zlib", "BM_Inflate_Ours", "BM_Inflate_Zlib", 3},
        {"CRC-32 vs zlib", "BM_Crc32_Ours", "BM_Crc32_Zlib", 2},
    };
    std::printf("\nRatios (our time / reference time, medians of %zu interleaved repetitions):\n",
                reporter.repetitions());
    for (const Pair& p : pairs) {
        auto a = reporter.times.find(p.ours), b = reporter.times.find(p.reference);
        // A benchmark filter on the command line can leave out either side; such a pair is
        // skipped, as there is nothing to divide.
        if (a == reporter.times.end() || b == reporter.times.end()) continue;
        // Below 1 means ours is faster. The goal is inclusive and tested before rounding: 6 over 2
        // meets a goal of 3, while 3.004 prints as 3.00 and is still not met.
        const double ratio = a->second / b->second;
        std::printf("  %-30s %5.2f  (goal %.0fx: %s)\n", p.what, ratio, p.goal, ratio <= p.goal ? "met" : "NOT met");
    }
    std::printf("  SHA-256 uses the processor's SHA instructions: %s\n", qvu::sha256_hardware() ? "yes" : "no");
    // A missed goal does not change the exit status; it shows only in the printed table.
    return 0;
}
