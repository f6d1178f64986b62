// Equalizer APO diagnosis: does Equalizer APO process this endpoint? Decided
// from the registry alone (its child list and the endpoint's effect
// properties), with everything read written to diag_eqapo.json.
#pragma once

#include <filesystem>
#include <string>

#include "audio_platform.h"
#include "eqapo_registry.h"

namespace qva {

inline constexpr const char* kEqapoClsidLower = "{eacd2258-fcac-4ff4-b36d-419e924a6d79}";

// The record that goes into diag_eqapo.json, with "result" as its last
// member; null (not an object) when the id holds no GUID.
JsonValue eqapo_diagnosis_record(RegistryReader& registry, const std::string& endpoint_id);

// In-process server text of a class: the default value of its InprocServer32
// key, 64-bit view first, then 32-bit.
std::string inproc_server_text(RegistryReader& registry, const std::string& clsid);

// Runs the diagnosis, writes data_dir/diag_eqapo.json (temporary file moved
// into place; concurrent calls write one after another) and answers the
// record's result: true, false or null.
JsonValue eqapo_diagnose_to(RegistryReader& registry, const std::string& endpoint_id,
                            const std::filesystem::path& data_dir);

}  // namespace qva
