/*
 * Turns typed key combinations into Windows modifier flags and key codes, and runs a thread for
 * each registration. Text is split by combo_tokens, each piece is looked up as a modifier or a
 * key, and the result is a HotkeyCombo plus a display form. set_hotkey_in stops the action's old
 * thread, starts hotkey_thread with the new combo and waits for its report. The two sides share a
 * HotkeyThreadLink, whose flags are read and written under its lock.
 */
#include "hotkeys.h"

#include <algorithm>
#include <array>
#include <thread>

#include "sys.h"
#include "thread_start.h"

namespace qva {
namespace {

#include "hotkey_tables.inc"

// Code points of UTF-8 text (invalid bytes become U+FFFD, as the core
// library's conversion makes them).
std::u32string decode_utf8(std::string_view s) {
    const std::u16string units = utf8_to_utf16(s);
    std::u32string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. A lone surrogate falls through and is kept as its own value.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            out.push_back(u);
        }
    }
    return out;
}

void append_utf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The reverse of the joining in decode_utf8: 0x1F600 leaves 0xF600, whose upper bits 0x3D
        // give D83D and whose lower ten bits 0x200 give DE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
}

// Binary search, so kKeyCharRanges must be sorted by first and free of overlaps. upper_bound finds
// the first range that starts after cp, which leaves the range before it as the sole candidate;
// when there is none, cp lies below the whole table.
bool is_key_char(char32_t cp) {
    const auto* end = std::end(kKeyCharRanges);
    const auto* it = std::upper_bound(std::begin(kKeyCharRanges), end, cp,
                                      [](char32_t c, const CharRange& r) { return c < r.first; });
    if (it == std::begin(kKeyCharRanges)) return false;
    --it;
    return cp <= it->last;
}

struct NamedKey {
    std::string_view token;
    std::uint32_t code;
    std::string_view display;
};

// Tokens are compared exactly, so they must be upper case and without blanks. The codes are
// Windows virtual-key codes. The backtick needs its row because its code point 0x60 differs from
// its key code 0xC0.
constexpr std::array<NamedKey, 13> kNamedKeys{{
    {"TAB", 0x09, "Tab"},
    {"PAUSE", 0x13, "Pause"},
    {"CAPSLOCK", 0x14, "CapsLock"},
    {"SPACE", 0x20, "Space"},
    {"PAGEUP", 0x21, "PageUp"},
    {"PAGEDOWN", 0x22, "PageDown"},
    {"END", 0x23, "End"},
    {"HOME", 0x24, "Home"},
    {"INSERT", 0x2D, "Insert"},
    {"SCROLLLOCK", 0x91, "ScrollLock"},
    {"MOUSE4", 0x05, "Mouse4"},
    {"MOUSE5", 0x06, "Mouse5"},
    {"`", 0xC0, "`"},
}};

struct Modifier {
    std::string_view token;
    std::uint32_t flag;
    std::string_view display;
};

// The order here is the order in the display form: "shift+ctrl+p" comes out as "Ctrl+Shift+P".
constexpr std::array<Modifier, 4> kModifiers{{
    {"CTRL", kModControl, "Ctrl"},
    {"ALT", kModAlt, "Alt"},
    {"SHIFT", kModShift, "Shift"},
    {"WIN", kModWin, "Win"},
}};

// F1..F24 written exactly as "F" and the number in decimal.
std::optional<std::uint32_t> function_key(std::string_view token) {
    // The length limit keeps n below 100, and the zero check refuses "F0" and "F05". A lone "F" is
    // left to char_key_code.
    if (token.size() < 2 || token.size() > 3 || token[0] != 'F' || token[1] == '0') return std::nullopt;
    unsigned n = 0;
    for (char c : token.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > 24) return std::nullopt;
    // The function keys have consecutive codes: F1 is 112 (0x70) and F24 is 135 (0x87).
    return 111 + n;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char32_t cp : decode_utf8(text)) {
        const auto* end = std::end(kUpperMap);
        // kUpperMap must be sorted by from for this search. One code point may map to several,
        // with unused slots holding 0; code points without an entry pass through unchanged.
        const auto* it = std::lower_bound(std::begin(kUpperMap), end, cp,
                                          [](const UpperMapping& m, char32_t c) { return m.from < c; });
        if (it != end && it->from == cp) {
            for (char32_t u : it->to)
                if (u != 0) append_utf16(out, u);
        } else {
            append_utf16(out, cp);
        }
    }
    return utf16_to_utf8(out);
}

std::string normalize_key_text(std::string_view text) {
    std::string up = unicode_upper(text);
    // Removing single bytes is harmless to UTF-8, since 0x20 cannot occur inside a multi-byte
    // sequence. "Page Up" becomes "PAGEUP"; tabs and other white space stay.
    up.erase(std::remove(up.begin(), up.end(), ' '), up.end());
    return up;
}

std::vector<std::string> combo_tokens(std::string_view text) {
    const std::string norm = normalize_key_text(text);
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // "ctrl++" yields "CTRL", "" and "", so the plus sign itself cannot be named as a key. Empty
    // text yields one empty token, so the result is never empty.
    for (;;) {
        const std::size_t plus = norm.find('+', start);
        if (plus == std::string::npos) {
            tokens.push_back(norm.substr(start));
            return tokens;
        }
        tokens.push_back(norm.substr(start, plus - start));
        start = plus + 1;
    }
}

std::optional<std::uint32_t> modifier_flag(std::string_view token) {
    for (const auto& m : kModifiers)
        if (m.token == token) return m.flag;
    return std::nullopt;
}

std::optional<std::uint32_t> named_key_code(std::string_view token) {
    if (auto f = function_key(token)) return f;
    for (const auto& k : kNamedKeys)
        if (k.token == token) return k.code;
    return std::nullopt;
}

// For a single character the upper-cased code point itself serves as the key code, as with "P"
// (0x50) or "5" (0x35).
std::optional<std::uint32_t> char_key_code(std::string_view token) {
    const std::u32string cps = decode_utf8(token);
    if (cps.size() != 1) return std::nullopt;
    const char32_t cp = cps[0];
    // An invalid byte decodes to U+FFFD, which is no key anyway.
    if (!is_key_char(cp)) return std::nullopt;
    return static_cast<std::uint32_t>(cp);
}

std::optional<std::uint32_t> key_code(std::string_view token) {
    if (auto named = named_key_code(token)) return named;
    return char_key_code(token);
}

std::string key_display_name(std::string_view token) {
    for (const auto& k : kNamedKeys)
        if (k.token == token) return std::string(k.display);
    return std::string(token);
}

// Lenient: unknown tokens are skipped and the last valid key wins, so "ctrl+a+b" gives Ctrl with
// B. hotkey_display_form is the strict check.
std::optional<HotkeyCombo> parse_hotkey_combo(std::string_view text) {
    HotkeyCombo combo;
    bool found = false;
    for (const auto& token : combo_tokens(text)) {
        if (auto flag = modifier_flag(token)) {
            combo.modifiers |= *flag;
        } else if (auto code = key_code(token)) {
            combo.key = *code;
            found = true;
        }
    }
    if (!found) return std::nullopt;
    return combo;
}

std::optional<std::string> hotkey_display_form(std::string_view text) {
    const auto tokens = combo_tokens(text);
    std::uint32_t present = 0;
    // Points into tokens, which must therefore stay alive and unchanged until the form is built.
    std::vector<const std::string*> keys;
    for (const auto& token : tokens) {
        if (auto flag = modifier_flag(token))
            present |= *flag;
        else
            keys.push_back(&token);
    }
    // Empty and unknown tokens count as keys too, so "ctrl+p+" is refused for having two. With
    // just one key token left, a successful parse proves that this token is valid.
    if (keys.size() != 1 || !parse_hotkey_combo(text)) return std::nullopt;
    std::string form;
    for (const auto& m : kModifiers) {
        if (present & m.flag) {
            form += m.display;
            form += '+';
        }
    }
    form += key_display_name(*keys[0]);
    return form;
}

// Actions may share the last id, because a registration without a window is tied to its thread and
// each one is made on its own thread.
std::uint32_t hotkey_id_for(std::string_view action) {
    if (action == "preset_next") return 0x0A21;
    if (action == "ab") return 0x0A22;
    if (action == "mute_chat") return 0x0A23;
    return 0x0A2F;
}

// ---- registrations ----------------------------------------------------------

bool HotkeyOs::start_thread(std::function<void()> body) {
    return start_detached_thread(std::move(body));
}

// Registering, serving messages and unregistering all happen on this thread, since Windows
// delivers WM_HOTKEY to the registering thread and lets only that thread undo it.
void hotkey_thread(HotkeyOs& os, HotkeyCallback callback, std::uint32_t id, HotkeyCombo combo,
                   std::shared_ptr<HotkeyThreadLink> link) {
    // Whatever happens, the end of this thread is the completion signal.
    struct EndSignal {
        // Declared before the lock guard below, so on the early return the guard releases the
        // mutex before this destructor takes it again. The reference stays valid because the
        // parameter link outlives the locals.
        HotkeyThreadLink& link;
        ~EndSignal() {
            std::lock_guard<std::mutex> g(link.lock);
            link.ended = true;
            link.changed.notify_all();
        }
    } end_signal{*link};

    const std::uint32_t tid = os.current_thread_id();
    const bool registered = os.register_hotkey(id, combo.modifiers, combo.key);
    {
        // The test of abandoned and the report share one critical section with the starter's
        // decision, so either the starter sees the report or this thread sees that it was given
        // up.
        std::lock_guard<std::mutex> g(link->lock);
        if (registered && link->abandoned) {
            // Nobody tracks this thread any more, so nobody could end it.
            os.unregister_hotkey(id);
            return;
        }
        link->reported = true;
        link->registered = registered;
        link->thread_id = tid;
        link->changed.notify_all();
    }
    if (!registered) return;
    // Blocks until post_quit. The callback runs on this thread, so a slow one delays both the next
    // key press and the end of the thread.
    os.message_loop([&] {
        if (callback && *callback) (*callback)();
    });
    os.unregister_hotkey(id);
}

namespace {

// Takes running out under the entry's lock, so a second caller finds nothing to stop, and then
// waits without that lock. The wait lets the old registration be released first, but gives up
// after stop_wait.
void stop_hotkey_thread(HotkeyTable& table, HotkeyEntry& entry) {
    std::optional<std::pair<std::uint32_t, std::shared_ptr<HotkeyThreadLink>>> running;
    {
        std::lock_guard<std::mutex> g(entry.lock);
        running.swap(entry.running);
    }
    if (!running) return;
    table.os->post_quit(running->first);
    auto& link = *running->second;
    std::unique_lock<std::mutex> g(link.lock);
    link.changed.wait_for(g, table.stop_wait, [&] { return link.ended; });
}

void unbind(HotkeyEntry& entry) {
    std::lock_guard<std::mutex> g(entry.lock);
    entry.bound.reset();
}

}  // namespace

HotkeyAnswer set_hotkey_in(HotkeyTable& table, const std::string& action,
                           const std::string& combination, HotkeyCallback callback) {
    std::shared_ptr<HotkeyEntry> entry;
    {
        std::lock_guard<std::mutex> g(table.lock);
        auto& slot = table.entries[action];
        // The callback is stored when the action is first seen; later calls for that action reuse
        // the entry and its callback.
        if (!slot) slot = std::make_shared<HotkeyEntry>(action, std::move(callback), hotkey_id_for(action));
        entry = slot;
    }
    // Comes before the new text is checked, so an invalid combination also leaves the action
    // unbound. It also keeps a repeated combination from being refused because of the action's own
    // old registration.
    stop_hotkey_thread(table, *entry);

    if (combination.empty()) {
        unbind(*entry);
        return {true, "Atajo de " + action + " desactivado."};
    }
    const auto display = hotkey_display_form(combination);
    if (!display) {
        unbind(*entry);
        return {false, "'" + combination + "' no es una tecla válida."};
    }
    const auto combo = parse_hotkey_combo(*display);
    const std::string refused = *display + " ya la usa otra aplicación o Windows. Elige otra combinación.";
    if (!combo) {  // a display form always parses; kept for safety
        unbind(*entry);
        return {false, refused};
    }

    auto link = std::make_shared<HotkeyThreadLink>();
    auto os = table.os;
    // Captures shared pointers and copies, since the detached thread may outlive both this call
    // and the table.
    const bool started = os->start_thread([os, cb = entry->callback, id = entry->id, c = *combo, link] {
        hotkey_thread(*os, cb, id, c, link);
    });

    bool registered = false;
    std::uint32_t tid = 0;
    if (started) {
        std::unique_lock<std::mutex> g(link->lock);
        // Waiting for ended as well avoids sitting out the full time when the thread finishes
        // without a report.
        link->changed.wait_for(g, table.report_wait, [&] { return link->reported || link->ended; });
        if (link->reported) {
            registered = link->registered;
            tid = link->thread_id;
        } else {
            link->abandoned = true;
        }
    }
    // A refused registration, a thread that did not start and a late report all get the same
    // answer.
    if (!registered) {
        unbind(*entry);
        return {false, refused};
    }
    {
        std::lock_guard<std::mutex> g(entry->lock);
        entry->bound = *display;
        entry->running.emplace(tid, link);
    }
    return {true, "Atajo de " + action + ": " + *display};
}

void clear_hotkeys_in(HotkeyTable& table) {
    std::vector<std::shared_ptr<HotkeyEntry>> all;
    {
        // Copies the entries so that the table is not locked during the stops, each of which can
        // take up to stop_wait.
        std::lock_guard<std::mutex> g(table.lock);
        for (auto& [name, entry] : table.entries) all.push_back(entry);
    }
    for (auto& entry : all) stop_hotkey_thread(table, *entry);
}

}  // namespace qva
