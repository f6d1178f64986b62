// Runs a WAV file through a VST 2 plug-in with the parameters of an
// Equalizer APO "VSTPlugin: Library ..." line, so the effect can be heard.
//
//   qvvst_run [--library PATH] [--block N] [--compensate] IN.wav OUT.wav 'VSTPlugin: Library "..." Name value ...'
//
// --library replaces the path of the line (which usually names a Windows
// location); --compensate removes the plug-in's reported delay and runs its
// tail out so the output lines up with the input.
#include "testhost/vst_host.h"
#include "wav_io.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

using namespace qv::vsthost;

namespace {
int usage() {
    std::fputs("usage: qvvst_run [--library PATH] [--block N] [--compensate] IN.wav OUT.wav "
               "'VSTPlugin: Library \"PATH\" Name value ...'\n",
               stderr);
    return 2;
}
int die(const std::string& what) {
    std::fprintf(stderr, "qvvst_run: %s\n", what.c_str());
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    std::string library_override;
    int block = 480;
    bool compensate = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--library" && i + 1 < argc) {
            library_override = argv[++i];
        } else if (a == "--block" && i + 1 < argc) {
            const std::string_view v = argv[++i];
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), block);
            if (ec != std::errc() || p != v.data() + v.size() || block < 1 || block > 1 << 20) return usage();
        } else if (a == "--compensate") {
            compensate = true;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return usage();
        } else {
            rest.emplace_back(a);
        }
    }
    if (rest.size() != 3) return usage();
    std::string err;
    auto line = parse_plugin_line(rest[2], &err);
    if (!line) return die("plug-in line: " + err);
    PlanarAudio in;
    if (!read_wav(path_from_utf8(rest[0]), &in, &err)) return die(rest[0] + ": " + err);
    const std::string lib = library_override.empty() ? line->library : library_override;
    auto plugin = Plugin::open(path_from_utf8(lib), &err);
    if (!plugin) return die(lib + ": " + err);
    plugin->start(static_cast<float>(in.rate), block);
    for (const auto& [name, value] : line->params) {
        if (!plugin->set_param_by_name(name, value)) return die("the plug-in has no parameter " + name);
    }
    const int nin = plugin->effect()->numInputs;
    const std::size_t frames = in.channels[0].size();
    const std::size_t delay =
        compensate && plugin->effect()->initialDelay > 0 ? static_cast<std::size_t>(plugin->effect()->initialDelay) : 0;
    // A mono file feeds every input; extra file channels are dropped.
    std::vector<std::vector<float>> feed(static_cast<std::size_t>(nin));
    for (int c = 0; c < nin; ++c) {
        feed[static_cast<std::size_t>(c)] = in.channels[static_cast<std::size_t>(c) % in.channels.size()];
        feed[static_cast<std::size_t>(c)].resize(frames + delay, 0.0f);
    }
    PlanarAudio out;
    out.rate = in.rate;
    plugin->process_all(feed, out.channels, block);
    for (auto& ch : out.channels) ch.erase(ch.begin(), ch.begin() + static_cast<std::ptrdiff_t>(delay));
    plugin->close();
    if (!write_wav_float(path_from_utf8(rest[1]), out, &err)) return die(rest[1] + ": " + err);
    return 0;
}
