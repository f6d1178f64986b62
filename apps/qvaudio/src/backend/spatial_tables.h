// The measured-head and virtual-speaker layout tables of the spatial layer,
// which the backend lists, names in change texts and the include file names.
#pragma once

#include <array>
#include <string_view>

namespace qva {

struct HrirHead {
    std::string_view id;
    std::string_view name;
    std::string_view desc;
    std::string_view cred;
};

struct SpeakerLayout {
    std::string_view id;
    std::string_view label;
    int side;  // degrees
    int rear;  // degrees
};

extern const std::array<HrirHead, 3> kHrirHeads;
extern const std::array<SpeakerLayout, 2> kSpeakerLayouts;

// The row of an id, or nullptr.
const HrirHead* find_hrir_head(std::string_view id);
const SpeakerLayout* find_speaker_layout(std::string_view id);

} // namespace qva
