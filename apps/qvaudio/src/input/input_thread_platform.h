// What the named threads need of each system.
#pragma once

namespace qva {

void name_current_thread(const char* name);

}  // namespace qva
