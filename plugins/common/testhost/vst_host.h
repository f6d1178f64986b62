// A small VST 2 host for tests and for the qvvst_run tool: loads a plug-in
// library by path, creates one instance through its entry point and drives
// it the way Equalizer APO does. Generic: knows nothing about our plug-ins.
#pragma once

#include "vst2.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::vsthost {

// A loaded shared library (dlopen natively, LoadLibraryW on Windows).
class Library {
public:
    // Null and a readable reason in *error when the file cannot be loaded.
    static std::unique_ptr<Library> load(const std::filesystem::path& path, std::string* error);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The exported symbol, or null.
    void* symbol(const char* name) const;

private:
    explicit Library(void* handle) : handle_(handle) {}
    void* handle_;
};

// Calls that plug-ins made to our host callback, process-wide (a plug-in may
// call it from its entry point, before any AEffect exists to tell instances
// apart). Counters only ever grow; tests compare before/after.
struct HostCallStats {
    std::uint64_t total = 0;
    std::int32_t last_opcode = -1;
};
HostCallStats host_call_stats();
// The callback handed to every entry point: counts, answers audioMasterVersion
// with 2400 and everything else with 0.
VstIntPtr host_callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

// One plug-in instance; owns its library. effClose is sent by close() or by
// the destructor, exactly once.
class Plugin {
public:
    // Loads `path`, resolves `entry` ("VSTPluginMain" by default, "main" is the
    // other name), calls it with host_callback and checks the magic. Null with
    // a reason in *error on any failure.
    static std::unique_ptr<Plugin> open(const std::filesystem::path& path, std::string* error,
                                        const char* entry = "VSTPluginMain");
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    AEffect* effect() const { return effect_; }
    const Library& library() const { return *library_; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);

    // The usual start-up sequence: effOpen, effSetSampleRate, effSetBlockSize,
    // effMainsChanged(1).
    void start(float sample_rate, int block_size);
    void set_sample_rate(float rate) { dispatch(effSetSampleRate, 0, 0, nullptr, rate); }
    void set_block_size(int frames) { dispatch(effSetBlockSize, 0, frames); }
    void mains(bool on) { dispatch(effMainsChanged, 0, on ? 1 : 0); }

    int num_params() const { return effect_->numParams; }
    // effGetParamName / effGetParamDisplay into a zeroed 64-byte buffer.
    std::string param_name(int index);
    std::string param_display(int index);
    // Index of the parameter with exactly this name, or -1.
    int find_param(std::string_view name);
    void set_param(int index, float value) { effect_->setParameter(effect_, index, value); }
    float get_param(int index) { return effect_->getParameter(effect_, index); }
    // False when no parameter has this name.
    bool set_param_by_name(std::string_view name, float value);

    // processReplacing on planar buffers: inputs and outputs hold numInputs /
    // numOutputs channel pointers.
    void process(float* const* inputs, float* const* outputs, int frames);
    // Planar in, planar out, cut into blocks of at most block_frames; in and
    // out are [channel][frame] with numInputs / numOutputs channels of equal
    // length. Uses the deprecated accumulating slot when `legacy_slot`.
    void process_all(const std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out, int block_frames,
                     bool legacy_slot = false);

    void close();

private:
    Plugin(std::unique_ptr<Library> lib, AEffect* effect) : library_(std::move(lib)), effect_(effect) {}
    std::unique_ptr<Library> library_;
    AEffect* effect_;
    bool closed_ = false;
};

// Plug-in line of an Equalizer APO configuration:
//   VSTPlugin: Library "C:\path\qvdyn.dll" Steps 0.7 Boom 0.0 ...
struct PluginLine {
    std::string library;
    std::vector<std::pair<std::string, float>> params;
};
// Nullopt with a reason in *error when the text is not such a line.
std::optional<PluginLine> parse_plugin_line(std::string_view line, std::string* error);

// Turns a UTF-8 text into a path without going through the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view utf8);

} // namespace qv::vsthost
