/*
 * Looks up the fixed rows for the measured heads and the virtual speaker layouts by id, with a
 * linear scan that gives nullptr when no row matches.
 */
#include "spatial_tables.h"

namespace qva {

// The id doubles as the folder name from which apply_eqapo copies the head's responses, so the two
// must agree.
const std::array<HrirHead, 3> kHrirHeads{{
    {"d1", "Humano D1", "Persona real (SADIE II, Universidad de York)",
     "SADIE II, sujeto D1 — The Audio Lab, Universidad de York — Apache 2.0 (vía OpenAL Soft)"},
    {"ku100", "KU100", "Maniquí de estudio Neumann KU100 (SADIE)",
     "SADIE, Neumann KU100 — Universidad de York — Apache 2.0 (vía Resonance Audio)"},
    {"fabian", "FABIAN", "Maniquí FABIAN con torso (TU Berlin)",
     "FABIAN HRTF database — F. Brinkmann, A. Lindau, S. Weinzierl y otros, Audio Communication Group, TU Berlin — "
     "CC BY 4.0 (vía pyfar)"},
}};

const std::array<SpeakerLayout, 2> kSpeakerLayouts{{
    {"a", "Lados 90° · atrás 150°", 90, 150},
    {"b", "Lados 110° · atrás 135°", 110, 135},
}};

// The match is exact, case included: "d1" finds a row and "D1" gives nullptr. The result points
// into the static table, so it is not freed.
const HrirHead* find_hrir_head(std::string_view id) {
    for (const auto& h : kHrirHeads) {
        if (h.id == id) return &h;
    }
    return nullptr;
}

const SpeakerLayout* find_speaker_layout(std::string_view id) {
    for (const auto& l : kSpeakerLayouts) {
        if (l.id == id) return &l;
    }
    return nullptr;
}

} // namespace qva
