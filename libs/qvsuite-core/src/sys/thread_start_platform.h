// What the two systems' thread starts share: the body on the heap, handed to
// the new thread, which runs it and frees it.
#pragma once

#include <functional>

namespace thread_start_detail {

// The body moved to the heap; null when memory ran out.
std::function<void()>* own_body(std::function<void()>&& body) noexcept;

// Runs and frees a body made by own_body. As with std::thread, an escaping
// exception ends the program rather than unwinding through the system's
// frames.
void run_owned_body(void* body) noexcept;

// Frees a body whose thread could not be made.
void drop_owned_body(std::function<void()>* body) noexcept;

}  // namespace thread_start_detail
