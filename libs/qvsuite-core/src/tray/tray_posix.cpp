// Linux has no notification area of ours: the tray never starts here.
#include "tray.h"

namespace qvsuite {

bool tray_supported() { return false; }
bool spawn_tray_thread() { return false; }
void post_tray_message(std::uintptr_t, unsigned) {}
std::uintptr_t tray_icon_handle() { return 0; }

}  // namespace qvsuite
