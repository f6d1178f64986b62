// Route handlers for the route tests: every slot set, each answering with
// the name of its slot, so that a request reaching the wrong handler shows.
// A test replaces the slots whose work it checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json_text.h"
#include "routes.h"

namespace qva::webtest {

// {"handler": slot}
inline JsonValue fake_handler_reply(std::string_view slot) {
    JsonValue v = JsonValue::object();
    v["handler"] = std::string(slot);
    return v;
}

inline RouteHandlers fake_route_handlers() {
    auto read = [](const char* slot) { return [slot](Backend&) { return fake_handler_reply(slot); }; };
    auto action = [](const char* slot) {
        return [slot](Backend&, const JsonValue&) { return fake_handler_reply(slot); };
    };
    RouteHandlers h;
    // GET
    h.state = read("state");
    h.history = read("history");
    h.update_status = read("update_status");
    h.voz_state = [](Backend&, BackendState&) { return fake_handler_reply("voz_state"); };
    h.voz_meter = read("voz_meter");
    h.voz_diag = read("voz_diag");
    h.autostart = read("autostart");
    h.voz_clip = [](Backend&, const std::string&, std::uint64_t) { return std::optional<std::string>("voz_clip"); };
    h.manual = [](const std::filesystem::path&, const std::string& lang) {
        JsonValue v = fake_handler_reply("manual");
        v["lang"] = lang;
        return v;
    };
    h.manual_page = [](const RequestContext&, std::string_view) {
        return std::string("<!doctype html><title>manual_page</title>");
    };
    // POST
    h.apply = action("apply");
    h.prefs = action("prefs");
    h.eqapo = action("eqapo");
    h.update_action = action("update_action");
    h.balance = action("balance");
    h.preview = action("preview");
    h.calibration = action("calibration");
    h.user_preset = action("user_preset");
    h.history_revert = action("history_revert");
    h.autostart_set = action("autostart_set");
    h.voz_settings = action("voz_settings");
    h.party_state = action("party_state");
    h.set_party_active = [](const JsonValue&) {};
    h.toggle_ab = [](Backend&, const JsonValue&) { return fake_handler_reply("toggle_ab"); };
    h.voz_rec = read("voz_rec");
    h.voz_diag_start = [](Backend&) { return std::optional<JsonValue>(fake_handler_reply("voz_diag_start")); };
    h.manual_pdf = [](const RequestContext&, const JsonValue&) { return fake_handler_reply("manual_pdf"); };
    // Opened: the reply of /api/open then says ok.
    h.start_control = [](Backend&, const std::string&) { return std::optional<std::string>(); };
    return h;
}

}  // namespace qva::webtest
