// Global hotkeys and key names.
//
// Key model shared with the push-to-talk key: a combination text is
// upper-cased by the Unicode rules, freed of blanks (U+0020) and split at
// "+"; CTRL, ALT, SHIFT and WIN are modifiers, every other token (the empty
// one too) is a key token.
//
// Each bound action owns one thread holding one RegisterHotKey registration
// with its message loop. The Windows calls sit behind HotkeyOs, so the
// binding logic is tested natively against a fake.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio_platform.h"

namespace qva {

inline constexpr std::uint32_t kModAlt = 0x0001;
inline constexpr std::uint32_t kModControl = 0x0002;
inline constexpr std::uint32_t kModShift = 0x0004;
inline constexpr std::uint32_t kModWin = 0x0008;
inline constexpr std::uint32_t kModNoRepeat = 0x4000;

// ---- key names (portable) ---------------------------------------------------

// Unicode full upper-casing of UTF-8 text (invalid bytes become U+FFFD).
std::string unicode_upper(std::string_view text);

// Upper-cased, blanks removed: the one-token form of a push-to-talk key.
std::string normalize_key_text(std::string_view text);

// normalize_key_text, then split at every "+" (empty pieces kept).
std::vector<std::string> combo_tokens(std::string_view text);

// MOD_* flag of a modifier token, none for key tokens.
std::optional<std::uint32_t> modifier_flag(std::string_view token);

// Tokens are already upper-cased and free of blanks.
std::optional<std::uint32_t> named_key_code(std::string_view token);
std::optional<std::uint32_t> char_key_code(std::string_view token);
std::string key_display_name(std::string_view token);

// named_key_code, else char_key_code.
std::optional<std::uint32_t> key_code(std::string_view token);

struct HotkeyCombo {
    std::uint32_t modifiers = kModNoRepeat;
    std::uint32_t key = 0;
};

// Modifiers (always with MOD_NOREPEAT) and the last key token's code.
std::optional<HotkeyCombo> parse_hotkey_combo(std::string_view text);

// The display form ("Ctrl+Alt+P"), none when the text does not hold exactly
// one valid key token.
std::optional<std::string> hotkey_display_form(std::string_view text);

// 0x0A21 preset_next, 0x0A22 ab, 0x0A23 mute_chat, 0x0A2F any other.
std::uint32_t hotkey_id_for(std::string_view action);

// ---- registrations ----------------------------------------------------------

// The Windows side of one registration thread.
class HotkeyOs {
public:
    virtual ~HotkeyOs() = default;
    virtual std::uint32_t current_thread_id() = 0;
    // RegisterHotKey without a window, for the calling thread.
    virtual bool register_hotkey(std::uint32_t id, std::uint32_t modifiers, std::uint32_t key) = 0;
    // Runs the calling thread's message loop until WM_QUIT or an error, calling
    // on_hotkey once per WM_HOTKEY.
    virtual void message_loop(const std::function<void()>& on_hotkey) = 0;
    virtual void unregister_hotkey(std::uint32_t id) = 0;
    // PostThreadMessageW(thread, WM_QUIT, 0, 0).
    virtual void post_quit(std::uint32_t thread_id) = 0;
    // Starts a detached thread; false when it could not start.
    virtual bool start_thread(std::function<void()> body);
};

// RegisterHotKey and friends on Windows; elsewhere an OS that refuses every
// registration.
std::shared_ptr<HotkeyOs> default_hotkey_os();

// Shared between one registration thread and the operation that started it:
// the report (registered or refused) and the completion signal.
struct HotkeyThreadLink {
    std::mutex lock;
    std::condition_variable changed;
    bool reported = false;
    bool registered = false;
    std::uint32_t thread_id = 0;
    bool ended = false;
    // The starter stopped waiting for the report: a registration made after
    // that is undone at once, since nobody could ever stop it.
    bool abandoned = false;
};

struct HotkeyEntry {
    HotkeyEntry(std::string a, HotkeyCallback cb, std::uint32_t i)
        : action(std::move(a)), callback(std::move(cb)), id(i) {}

    const std::string action;
    const HotkeyCallback callback;
    const std::uint32_t id;

    std::mutex lock;
    std::optional<std::string> bound;
    std::optional<std::pair<std::uint32_t, std::shared_ptr<HotkeyThreadLink>>> running;
};

struct HotkeyTable {
    explicit HotkeyTable(std::shared_ptr<HotkeyOs> o = default_hotkey_os()) : os(std::move(o)) {}

    const std::shared_ptr<HotkeyOs> os;
    std::chrono::milliseconds report_wait{2000};
    std::chrono::milliseconds stop_wait{1500};

    std::mutex lock;
    std::map<std::string, std::shared_ptr<HotkeyEntry>> entries;
};

// The set_hotkey operation.
HotkeyAnswer set_hotkey_in(HotkeyTable& table, const std::string& action,
                           const std::string& combination, HotkeyCallback callback);

// The clear_hotkeys operation: ends every running registration.
void clear_hotkeys_in(HotkeyTable& table);

// Body of one registration thread.
void hotkey_thread(HotkeyOs& os, HotkeyCallback callback, std::uint32_t id, HotkeyCombo combo,
                   std::shared_ptr<HotkeyThreadLink> link);

}  // namespace qva
