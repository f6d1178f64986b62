#include "input_thread.h"

#include <thread>

namespace qva {

void name_current_thread(const char* name);  // per platform

bool start_named_thread(const char* name, std::function<void()> body) {
    try {
        std::thread([name, body = std::move(body)] {
            name_current_thread(name);
            body();
        }).detach();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace qva
