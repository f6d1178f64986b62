// Fakes of the platform seams for the native tests.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "endpoints.h"
#include "eqapo_registry.h"
#include "process_starter.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qva::test {

// A fresh, empty folder of this test process.
inline std::filesystem::path scratch_dir(const std::string& name) {
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    // The process id keeps test processes that run at the same time apart. Two calls with the same
    // name in one process give the same path, so the second call empties the folder of the first.
    auto d = std::filesystem::temp_directory_path() / ("qva_platform_" + name + "_" + std::to_string(pid));
    // Clears what an earlier run with the same process id may have left; a folder that does not
    // exist is no error here.
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

using qvtest::read_all;

// UTF-16LE bytes of a text (ASCII only in these tests), with the NULs given.
inline std::vector<std::uint8_t> utf16le(const std::u16string& s) {
    std::vector<std::uint8_t> b;
    for (char16_t c : s) {
        // Low byte first: u'A' (0x0041) becomes 41 00. Terminators are not added here, so callers
        // must append them to the text.
        b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}
// Widens each char to one UTF-16 unit without decoding UTF-8, hence ASCII only. "ab" gives six
// bytes: 61 00 62 00 00 00.
inline RegRawValue reg_sz(const std::string& name, const std::string& ascii) {
    std::u16string u(ascii.begin(), ascii.end());
    u.push_back(u'\0');
    return RegRawValue{name, kRegSz, utf16le(u)};
}
// Lays the list out as Windows stores it: each item with its NUL, then one more NUL as the end
// mark. {"a", "b"} becomes a, 0, b, 0, 0, which is 10 bytes. An empty item would read as the end
// of the list.
inline RegRawValue reg_multi(const std::string& name, const std::vector<std::string>& items) {
    std::u16string u;
    for (const auto& s : items) {
        u.append(s.begin(), s.end());
        u.push_back(u'\0');
    }
    u.push_back(u'\0');
    return RegRawValue{name, kRegMultiSz, utf16le(u)};
}
inline RegRawValue reg_dword(const std::string& name, std::uint32_t v) {
    // Little-endian, as in the registry: 0x01020304 is stored as 04 03 02 01. Each cast keeps just
    // the low byte of the shifted value.
    return RegRawValue{name, kRegDword, {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}};
}

class FakeRegistry final : public RegistryReader {
public:
    // Keys are "root|view|path"; view 0 stands for the 64-bit view too when
    // a key is stored with kRegView64.
    struct Key {
        std::vector<std::string> subkeys;
        std::vector<RegRawValue> values;
    };

    // Creates the key when it is absent, so merely calling this makes a later open succeed with
    // empty lists. The reference stays valid while other keys are added, because map nodes do not
    // move. No lock is taken: set keys up while no read is running.
    Key& key(RegRoot root, const std::string& path, std::uint32_t view = kRegView64) {
        return keys_[id(root, path, view)];
    }
    // Consulted by subkeys() ahead of the stored keys, so a key that exists can be made to fail as
    // well.
    void fail_open(RegRoot root, const std::string& path, std::uint32_t view, std::string error) {
        errors_[id(root, path, view)] = std::move(error);
    }

    std::optional<RegRawValue> read_value(RegRoot root, const std::string& path, const std::string& name,
                                          std::uint32_t view) override {
        std::lock_guard<std::mutex> g(lock_);
        // Logged before the lookup, so reads of missing keys and values are recorded too. The root
        // is not part of the entry.
        reads.push_back(path + "|" + std::to_string(view) + "|" + name);
        auto it = keys_.find(id(root, path, view));
        if (it == keys_.end()) return std::nullopt;
        // The name must match exactly, including case, and the first of several equal names wins.
        for (const auto& v : it->second.values)
            if (v.name == name) return v;
        return std::nullopt;
    }
    Outcome<std::vector<std::string>> subkeys(RegRoot root, const std::string& path, std::uint32_t view) override {
        std::lock_guard<std::mutex> g(lock_);
        if (auto e = errors_.find(id(root, path, view)); e != errors_.end())
            return Outcome<std::vector<std::string>>::failure(e->second);
        auto it = keys_.find(id(root, path, view));
        // Has the "[WinError 2] " prefix that the real reader also gives for a missing key.
        if (it == keys_.end()) return Outcome<std::vector<std::string>>::failure("[WinError 2] missing");
        return Outcome<std::vector<std::string>>::of(it->second.subkeys);
    }
    Outcome<std::vector<RegRawValue>> values(RegRoot root, const std::string& path, std::uint32_t view) override {
        std::lock_guard<std::mutex> g(lock_);
        auto it = keys_.find(id(root, path, view));
        if (it == keys_.end()) return Outcome<std::vector<RegRawValue>>::failure("[WinError 2] missing");
        return Outcome<std::vector<RegRawValue>>::of(it->second.values);
    }

    // Written under lock_ but readable without it, so look at it only when no read can be running.
    std::vector<std::string> reads;

private:
    // The view is part of the identity: one path stored in two views is two separate keys. Paths
    // are compared with their case.
    static std::string id(RegRoot root, const std::string& path, std::uint32_t view) {
        return std::to_string(int(root)) + "|" + std::to_string(view) + "|" + path;
    }
    std::mutex lock_;
    std::map<std::string, Key> keys_;
    std::map<std::string, std::string> errors_;
};

// Holds its own copy of the answer function but only borrows the list, which must outlive the
// probe.
class FakeProbe final : public ExclusiveFormatProbe {
public:
    FakeProbe(std::function<std::int32_t(const Probe71Format&)> answer, std::vector<Probe71Format>* seen)
        : answer_(std::move(answer)), seen_(seen) {}
    std::int32_t is_supported_exclusive(const Probe71Format& f) override {
        // Recorded before answering, so refused formats are listed in the order they were tried.
        seen_->push_back(f);
        return answer_(f);
    }

private:
    std::function<std::int32_t(const Probe71Format&)> answer_;
    std::vector<Probe71Format>* seen_;
};

// Core Audio with counters; every call can be held on a gate.
class FakeCoreAudio final : public CoreAudioSeam {
public:
    // A flow without an entry answers an empty list and no error, while a missing default or mix
    // format is a failure.
    std::map<DataFlow, Outcome<std::vector<RawEndpoint>>> endpoints;
    std::map<std::pair<DataFlow, DeviceRole>, std::string> defaults;
    std::map<std::string, MixFormat> formats;
    // Refuses each format unless a test replaces it. A replacement reaches only probes made
    // afterwards, since audio_client() hands out a copy.
    std::function<std::int32_t(const Probe71Format&)> format_answer = [](const Probe71Format&) { return -1; };
    bool client_fails = false;
    SpatialProbe spatial{SpatialProbeStatus::Ok, 0};
    // Shared by the probes of this fake and never emptied, so attempts of several clients add up.
    std::vector<Probe71Format> probed;

    // Atomic because the worker thread counts while the test thread reads.
    std::atomic<int> list_calls{0}, mix_calls{0}, client_calls{0}, spatial_calls{0};

    Outcome<std::vector<RawEndpoint>> active_endpoints(DataFlow flow) override {
        ++list_calls;
        auto it = endpoints.find(flow);
        if (it == endpoints.end()) return Outcome<std::vector<RawEndpoint>>::of({});
        return it->second;
    }
    Outcome<std::string> default_endpoint_id(DataFlow flow, DeviceRole role) override {
        auto it = defaults.find({flow, role});
        if (it == defaults.end()) return Outcome<std::string>::failure("(-2147023728, 'Element not found.', ...)");
        return Outcome<std::string>::of(it->second);
    }
    Outcome<MixFormat> mix_format(const std::string& id) override {
        ++mix_calls;
        auto it = formats.find(id);
        if (it == formats.end()) return Outcome<MixFormat>::failure("(-2147023728, 'no device', (None, None, None, 0, None))");
        return Outcome<MixFormat>::of(it->second);
    }
    Outcome<std::unique_ptr<ExclusiveFormatProbe>> audio_client(const std::string&) override {
        // Counted before the failure check, so a refused activation is a call too.
        ++client_calls;
        if (client_fails) return Outcome<std::unique_ptr<ExclusiveFormatProbe>>::failure("Activate: puntero nulo");
        return Outcome<std::unique_ptr<ExclusiveFormatProbe>>::of(std::make_unique<FakeProbe>(format_answer, &probed));
    }
    // Runs inside the probe, on the worker (a test can hold the worker here).
    std::function<void()> on_spatial;

    SpatialProbe spatial_objects(const std::string&) override {
        // Counted before the hook runs, so a call that a test holds there is already visible. The
        // answer is read after the hook returns.
        ++spatial_calls;
        if (on_spatial) on_spatial();
        return spatial;
    }
};

class FakeStarter final : public ProcessStarter {
public:
    bool result = true;
    std::vector<std::pair<std::string, std::string>> started;
    bool start_detached(const std::string& program, const std::string& working_dir) override {
        // Recorded whatever the result is, so a failed start can still be checked.
        started.emplace_back(program, working_dir);
        return result;
    }
};

}  // namespace qva::test
