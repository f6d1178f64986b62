// Titles and detail lines of the undo points that settings changes leave:
// one title per change, one "label: old → new" line per changed setting.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend.h"

namespace qva {

// (key, previous value) of the fourteen settings keys, in apply order.
using SettingsSnapshot = std::vector<std::pair<std::string, JsonValue>>;

// The label of a settings key in detail lines ("" for other keys).
std::string_view change_label(std::string_view key);

bool text_in_list(const std::vector<std::string>& list, std::string_view text);

// The patch's truthy `title` as it is, else the title of the first matching row.
JsonValue change_title(const JsonValue& patch, const std::vector<std::string>& changed, Backend& backend,
                       BackendState& state);

// One line per changed key, then the factory-example line when one was switched off.
std::vector<std::string> change_detail_lines(const std::vector<std::string>& changed, const SettingsSnapshot& snapshot,
                                             Backend& backend, BackendState& state, bool example_switched_off);

// The words the page uses for one value of a settings key.
std::string setting_label(Backend& backend, BackendState& state, std::string_view key, const JsonValue& value);

} // namespace qva
