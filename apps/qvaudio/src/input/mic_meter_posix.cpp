// Linux stand-in: no Core Audio, so every run ends at once with an error.
#include "mic_meter.h"

namespace qva {
namespace {

class NoCapture final : public MeterCapture {
public:
    std::optional<std::string> open(const std::string&) override {
        return std::string("no hay captura de audio en este sistema");
    }
    bool carries_float() const override { return false; }
    std::optional<std::string> drain(float&) override { return std::nullopt; }
    void close() override {}
};

}  // namespace

std::unique_ptr<MeterCapture> make_platform_capture() { return std::make_unique<NoCapture>(); }

}  // namespace qva
