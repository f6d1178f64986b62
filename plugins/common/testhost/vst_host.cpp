/*
 * Hosts a VST 2 plug-in inside a test program. Plugin::open loads the library, calls its entry
 * point and checks the returned effect record; start() then makes it ready, parameters go through
 * the dispatcher, and process_all feeds whole signals in blocks. close() ends the effect and is
 * also run by the destructor. Calls from the plug-in back to the host are counted in two
 * process-wide atomics, shared by all open plug-ins. parse_plugin_line stands apart and reads a
 * configuration line into a library path and parameter values.
 */
#include "testhost/vst_host.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

namespace qv::vsthost {

namespace {
std::atomic<std::uint64_t> g_host_calls{0};
std::atomic<std::int32_t> g_last_opcode{-1};
} // namespace

// The two values are loaded one after the other, so a callback on another thread can fall between
// them.
HostCallStats host_call_stats() {
    HostCallStats s;
    s.total = g_host_calls.load();
    s.last_opcode = g_last_opcode.load();
    return s;
}

// Answers only the version query, with 2400 for VST 2.4; every other opcode is counted and gets 0,
// which means not supported.
VstIntPtr host_callback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    g_host_calls.fetch_add(1);
    g_last_opcode.store(opcode);
    return opcode == audioMasterVersion ? 2400 : 0;
}

std::unique_ptr<Plugin> Plugin::open(const std::filesystem::path& path, std::string* error, const char* entry) {
    std::string why;
    auto lib = Library::load(path, &why);
    if (!lib) {
        if (error) *error = why;
        return nullptr;
    }
    auto main_proc = reinterpret_cast<VstPluginMainProc>(lib->symbol(entry));
    if (!main_proc) {
        if (error) *error = std::string("entry point ") + entry + " not exported";
        return nullptr;
    }
    // The plug-in may call host_callback before this returns, so the callback must work without
    // any Plugin object.
    AEffect* effect = main_proc(&host_callback);
    // On this return lib goes out of scope and the library is unloaded, as there is no effect that
    // needs it.
    if (!effect) {
        if (error) *error = "entry point returned no effect";
        return nullptr;
    }
    if (effect->magic != kEffectMagic) {
        // Not a VST 2 effect: we cannot safely close it, and its library must
        // stay loaded while anything may still point into it.
        if (error) *error = "bad magic";
        (void)lib.release();
        return nullptr;
    }
    // These pointers are checked once here, and the other methods call them unchecked. A negative
    // channel count would turn into a huge size in process_all.
    if (!effect->dispatcher || !effect->setParameter || !effect->getParameter || !effect->processReplacing ||
        effect->numInputs < 0 || effect->numOutputs < 0 || effect->numParams < 0) {
        if (error) *error = "incomplete effect record";
        (void)lib.release();
        return nullptr;
    }
    return std::unique_ptr<Plugin>(new Plugin(std::move(lib), effect));
}

Plugin::~Plugin() { close(); }

void Plugin::close() {
    if (closed_) return;
    // Set before the call, so effClose is sent once even when close() is followed by the
    // destructor. The effect must not be used afterwards.
    closed_ = true;
    effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
}

VstIntPtr Plugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

// The order matters: the effect is opened first, gets its rate and block size while still
// suspended, and only then is switched on.
void Plugin::start(float sample_rate, int block_size) {
    dispatch(effOpen);
    set_sample_rate(sample_rate);
    set_block_size(block_size);
    mains(true);
}

std::string Plugin::param_name(int index) {
    // The buffer is zeroed, so a plug-in that writes nothing gives an empty name; the last byte is
    // cleared again in case the text came without a terminator.
    char buf[64] = {};
    dispatch(effGetParamName, index, 0, buf);
    buf[sizeof buf - 1] = 0;
    return buf;
}

std::string Plugin::param_display(int index) {
    char buf[64] = {};
    dispatch(effGetParamDisplay, index, 0, buf);
    buf[sizeof buf - 1] = 0;
    return buf;
}

// Asks the plug-in for one name after another; the match is exact and the first of equal names
// wins.
int Plugin::find_param(std::string_view name) {
    for (int i = 0; i < num_params(); ++i) {
        if (param_name(i) == name) return i;
    }
    return -1;
}

bool Plugin::set_param_by_name(std::string_view name, float value) {
    const int i = find_param(name);
    if (i < 0) return false;
    set_param(i, value);
    return true;
}

void Plugin::process(float* const* inputs, float* const* outputs, int frames) {
    effect_->processReplacing(effect_, const_cast<float**>(inputs), const_cast<float**>(outputs), frames);
}

void Plugin::process_all(const std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out,
                         int block_frames, bool legacy_slot) {
    const std::size_t nin = static_cast<std::size_t>(effect_->numInputs);
    const std::size_t nout = static_cast<std::size_t>(effect_->numOutputs);
    // The first channel sets the length. A channel of any other length is replaced by silence as a
    // whole, not padded or cut.
    const std::size_t frames = in.empty() ? 0 : in[0].size();
    out.assign(nout, std::vector<float>(frames, 0.0f));
    std::vector<float> silence(frames, 0.0f);
    std::vector<float*> ip(nin), op(nout);
    // The old process slot adds to its output instead of replacing it, so it relies on the zeros
    // assigned to out above.
    AEffectProcessProc proc = legacy_slot ? effect_->process : effect_->processReplacing;
    // A block size of zero would never advance pos.
    if (block_frames < 1) block_frames = 1;
    for (std::size_t pos = 0; pos < frames; pos += static_cast<std::size_t>(block_frames)) {
        // The last block is shorter when the length does not divide evenly: 1000 frames in blocks
        // of 256 give 256, 256, 256 and 232.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(block_frames), frames - pos);
        for (std::size_t c = 0; c < nin; ++c) {
            // Missing input channels read silence rather than past the caller's data.
            ip[c] = (c < in.size() && in[c].size() == frames ? const_cast<float*>(in[c].data()) : silence.data()) + pos;
        }
        for (std::size_t c = 0; c < nout; ++c) op[c] = out[c].data() + pos;
        proc(effect_, ip.data(), op.data(), static_cast<VstInt32>(n));
    }
}

// Reads the head, the library path and then pairs of name and value. VSTPlugin: Library "a b.dll"
// gain 0.5 gives the path a b.dll and one parameter, gain, at 0.5.
std::optional<PluginLine> parse_plugin_line(std::string_view line, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<PluginLine> {
        if (error) *error = why;
        return std::nullopt;
    };
    // Stops at the end of the line at the latest, so i never passes line.size() and the substr
    // calls that follow cannot throw.
    auto skip_blanks = [&](std::size_t& i) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    constexpr std::string_view kHead = "VSTPlugin:";
    std::size_t i = 0;
    skip_blanks(i);
    if (line.substr(i, kHead.size()) != kHead) return fail("line does not start with VSTPlugin:");
    i += kHead.size();
    skip_blanks(i);
    constexpr std::string_view kLib = "Library";
    if (line.substr(i, kLib.size()) != kLib) return fail("missing Library");
    i += kLib.size();
    skip_blanks(i);
    PluginLine out;
    // Quotes allow blanks in the path; there is no escape, so the next quote ends it.
    if (i < line.size() && line[i] == '"') {
        const std::size_t end = line.find('"', i + 1);
        if (end == std::string_view::npos) return fail("unterminated library path");
        out.library = std::string(line.substr(i + 1, end - i - 1));
        i = end + 1;
    } else {
        // When no blank follows, find_first_of gives npos, and min turns that into the end of the
        // line.
        const std::size_t end = std::min(line.find_first_of(" \t", i), line.size());
        out.library = std::string(line.substr(i, end - i));
        i = end;
    }
    if (out.library.empty()) return fail("empty library path");
    for (;;) {
        skip_blanks(i);
        if (i >= line.size()) break;
        std::size_t end = std::min(line.find_first_of(" \t", i), line.size());
        std::string name(line.substr(i, end - i));
        i = end;
        skip_blanks(i);
        if (i >= line.size()) return fail("parameter without value");
        end = std::min(line.find_first_of(" \t", i), line.size());
        const std::string_view text = line.substr(i, end - i);
        float v = 0.0f;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // The number must use up the whole word: 0.5x is refused although 0.5 was read. from_chars
        // ignores the locale, so the decimal sign is always a point.
        if (ec != std::errc() || p != text.data() + text.size()) return fail("bad parameter value");
        // Pairs keep the order of the line, and a repeated name is stored again.
        out.params.emplace_back(std::move(name), v);
        i = end;
    }
    return out;
}

} // namespace qv::vsthost
