// RegisterHotKey registrations without a window: each one belongs to the
// thread that made it, which then serves WM_HOTKEY from its own queue.
#include "hotkeys.h"

#include <windows.h>

namespace qva {
namespace {

class WindowsHotkeyOs final : public HotkeyOs {
public:
    std::uint32_t current_thread_id() override { return GetCurrentThreadId(); }

    bool register_hotkey(std::uint32_t id, std::uint32_t modifiers, std::uint32_t key) override {
        return RegisterHotKey(nullptr, static_cast<int>(id), modifiers, key) != 0;
    }

    void message_loop(const std::function<void()>& on_hotkey) override {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_HOTKEY) on_hotkey();
        }
    }

    void unregister_hotkey(std::uint32_t id) override { UnregisterHotKey(nullptr, static_cast<int>(id)); }

    void post_quit(std::uint32_t thread_id) override { PostThreadMessageW(thread_id, WM_QUIT, 0, 0); }
};

}  // namespace

std::shared_ptr<HotkeyOs> default_hotkey_os() { return std::make_shared<WindowsHotkeyOs>(); }

}  // namespace qva
