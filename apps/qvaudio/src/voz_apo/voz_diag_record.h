// The record of the running microphone self-diagnosis. Its step tells the
// Equalizer APO writer which measuring configuration to write for the
// microphone instead of the normal section (0: the normal one).
//
// Lock order: the Backend state lock may be held while this record's lock is
// taken (the writer reads the step inside the state lock), never the reverse.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "json_value.h"

namespace qva {

struct VozDiagRecord {
    std::mutex mu;
    std::string label;                // the step the page shows
    std::optional<JsonValue> result;  // the last diagnosis result
    bool running = false;
    std::uint8_t step = 0;            // 0..3
    bool closed = false;              // the program is quitting: no step is written any more
};

// The one record of the process.
VozDiagRecord& voz_diag_record();

// The current step of a record, read under its lock.
std::uint8_t voz_diag_step(VozDiagRecord& record);
// The current step of the process-wide record.
std::uint8_t voz_diag_step();

} // namespace qva
