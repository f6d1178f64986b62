#include "input_thread.h"

#include <memory>

#include "input_thread_platform.h"

namespace qva {

namespace {

struct NamedThread {
    const char* name;
    std::function<void()> body;
};

}  // namespace

void run_named_thread(void* arg) {
    std::unique_ptr<NamedThread> t(static_cast<NamedThread*>(arg));
    name_current_thread(t->name);
    t->body();
}

bool start_named_thread(const char* name, std::function<void()> body, std::size_t stack_bytes) {
    std::unique_ptr<NamedThread> t;
    try {
        t = std::make_unique<NamedThread>(NamedThread{name, std::move(body)});
    } catch (...) {
        return false;
    }
    if (!spawn_detached_thread(t.get(), stack_bytes)) return false;
    t.release();  // the thread owns it now
    return true;
}

}  // namespace qva
