/*
 * Keeps one process-wide diagnosis record, built thread-safely on first use, and reads its step
 * under its mutex.
 */
#include "voz_diag_record.h"

namespace qva {

VozDiagRecord& voz_diag_record() {
    static VozDiagRecord record;
    return record;
}

std::uint8_t voz_diag_step(VozDiagRecord& record) {
    std::lock_guard<std::mutex> lock(record.mu);
    return record.step;
}

std::uint8_t voz_diag_step() { return voz_diag_step(voz_diag_record()); }

} // namespace qva
