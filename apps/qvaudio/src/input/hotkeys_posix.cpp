// Linux stand-in: there are no global hotkeys, so every registration is
// refused (the user gets the "choose another combination" answer).
#include "hotkeys.h"

namespace qva {
namespace {

class NoHotkeyOs final : public HotkeyOs {
public:
    std::uint32_t current_thread_id() override { return 0; }
    bool register_hotkey(std::uint32_t, std::uint32_t, std::uint32_t) override { return false; }
    void message_loop(const std::function<void()>&) override {}
    void unregister_hotkey(std::uint32_t) override {}
    void post_quit(std::uint32_t) override {}
};

}  // namespace

std::shared_ptr<HotkeyOs> default_hotkey_os() { return std::make_shared<NoHotkeyOs>(); }

}  // namespace qva
