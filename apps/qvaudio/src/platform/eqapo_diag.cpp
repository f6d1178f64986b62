/*
 * Gathers registry evidence on whether Equalizer APO handles an endpoint and turns it into true,
 * false or null. eqapo_diagnose_to is the entry point: it has eqapo_diagnosis_record build the
 * record, saves it and returns its result. The record joins two sources, the child list and the
 * endpoint's effect properties, and resolves each class id found in the latter to its server
 * through inproc_server_text. A hit in either source is enough. The registry is reached only
 * through the reader passed in; the one shared state is the lock around the file write.
 */
#include "eqapo_diag.h"

#include <mutex>

#include "json_file.h"

namespace qva {

namespace {

const char* kChildList = "SOFTWARE\\EqualizerAPO\\Child APOs";

std::string fx_key_of(const std::string& endpoint_id, const std::string& guid) {
    // The id's prefix gives the direction: "{0.0.1.00000000}.{guid}" leads to
    // Capture\{guid}\FxProperties, and other prefixes lead to Render.
    const bool capture = endpoint_id.rfind("{0.0.1.", 0) == 0;
    return std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\") +
           (capture ? "Capture\\" : "Render\\") + guid + "\\FxProperties";
}

std::string list_text(const std::vector<std::string>& items) {
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) s += ", ";
        s += "'" + items[i] + "'";
    }
    return s + "]";
}

}  // namespace

// The first view that holds a value decides, even if its type has no text form and the answer is
// empty; the 32-bit view is read only when the 64-bit one has nothing. Numbers become decimal text
// and lists look like "['a', 'b']".
std::string inproc_server_text(RegistryReader& registry, const std::string& clsid) {
    const std::string key = "SOFTWARE\\Classes\\CLSID\\" + clsid + "\\InprocServer32";
    for (std::uint32_t view : {kRegView64, kRegView32}) {
        auto raw = registry.read_value(RegRoot::LocalMachine, key, "", view);
        if (!raw) continue;
        RegValue v = reg_value_from_raw(*raw);
        if (auto* s = std::get_if<std::string>(&v)) return *s;
        if (auto* n = std::get_if<std::uint64_t>(&v)) return std::to_string(*n);
        if (auto* l = std::get_if<std::vector<std::string>>(&v)) return list_text(*l);
        return "";
    }
    return "";
}

JsonValue eqapo_diagnosis_record(RegistryReader& registry, const std::string& endpoint_id) {
    const auto guid = last_guid_lower(endpoint_id);
    if (!guid) return nullptr;
    bool match = false;

    JsonValue child = JsonValue::array();
    std::optional<std::string> child_err;
    auto names = registry.subkeys(RegRoot::LocalMachine, kChildList, kRegView64);
    if (names.ok()) {
        for (const std::string& n : *names.value) {
            child.push_back(n);
            // The GUID is already lower case, so only the key name is folded. The loop goes on
            // after a hit because the record lists all the names.
            if (ascii_lower(n).find(*guid) != std::string::npos) match = true;
        }
    } else {
        child_err = names.error;
    }

    JsonValue fx = JsonValue::object();
    JsonValue clsids = JsonValue::object();
    std::optional<std::string> fx_err;
    auto values = registry.values(RegRoot::LocalMachine, fx_key_of(endpoint_id, *guid), kRegView64);
    if (values.ok()) {
        for (const RegRawValue& raw : *values.value) {
            RegValue v = reg_value_from_raw(raw);
            std::vector<std::string> texts;
            if (auto* s = std::get_if<std::string>(&v)) texts.push_back(*s);
            if (auto* l = std::get_if<std::vector<std::string>>(&v)) texts = *l;
            // Drops values that are neither text nor a non-empty list. A single empty string still
            // counts as one text and is recorded.
            if (texts.empty()) continue;
            fx[raw.name] = texts;
            for (const std::string& t : texts) {
                for (const std::string& g : find_guids(t)) {
                    // Each class id is resolved once; skipping a repeat loses nothing, since its
                    // first occurrence was already tested for a match.
                    if (clsids.contains(g)) continue;
                    std::string server = inproc_server_text(registry, g);
                    clsids[g] = server;
                    // Either the known class id or a server path containing "equalizerapo" counts,
                    // so a class with another id is still recognised by where its server lies.
                    if (ascii_lower(g) == kEqapoClsidLower ||
                        ascii_lower(server).find("equalizerapo") != std::string::npos)
                        match = true;
                }
            }
        }
    } else {
        fx_err = values.error;
    }

    JsonValue rec = JsonValue::object();
    rec["device"] = endpoint_id;
    rec["guid"] = *guid;
    rec["child"] = std::move(child);
    rec["fx"] = std::move(fx);
    rec["clsids"] = std::move(clsids);
    if (child_err) rec["child_err"] = *child_err;
    if (fx_err) rec["fx_err"] = *fx_err;
    // Evidence found wins over a read error. Without a match, unreadable effect properties give
    // null because the question stays open, while a failure of the child list alone still gives
    // false.
    if (match)
        rec["result"] = true;
    else if (fx_err)
        rec["result"] = nullptr;
    else
        rec["result"] = false;
    return rec;
}

JsonValue eqapo_diagnose_to(RegistryReader& registry, const std::string& endpoint_id,
                            const std::filesystem::path& data_dir) {
    JsonValue rec = eqapo_diagnosis_record(registry, endpoint_id);
    // An id without a GUID ends here, so no file is written and an earlier one stays as it was.
    if (!rec.is_object()) return nullptr;
    {
        // Several state views may diagnose at once; they share one temporary
        // name, so their writes take turns.
        static std::mutex write_lock;
        std::lock_guard<std::mutex> g(write_lock);
        (void)save_json_file(data_dir / "diag_eqapo.json", rec);
    }
    // The answer comes from the record in memory, so it does not depend on whether the save
    // worked.
    return rec["result"];
}

}  // namespace qva
