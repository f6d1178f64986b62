// What the command line of qvaudio asks for, the update apply-step mode, the
// version line, and the tiny HTTP client that looks for a running instance.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apply_step.h"
#include "product.h"

namespace qva {


// The part of the version after its last ".": "83".
std::string build_number();
// "QV Audio v2.0.83 (compilación 83, 2026-12-04)".
std::string version_line();

struct StartOptions {
    std::optional<std::uint16_t> port;
    bool demo = false;
    bool no_elevate = false;
    bool no_window = false;
    bool startup = false;  // also sets no_window
    bool version = false;
    bool uninstall = false;
};

// Splits a Windows command line by the C runtime's rules; the program path
// is the first element.
std::vector<std::string> split_command_line(std::string_view line);

// Both work on the arguments after the program path.
StartOptions read_start_options(const std::vector<std::string>& args);
std::optional<ApplyRequest> read_apply_request(const std::vector<std::string>& args);
std::vector<std::string> args_without_no_elevate(const std::vector<std::string>& args);

// One HTTP/1.0 GET to 127.0.0.1:port; the whole answer (status line, head and
// body) as text, or none when nothing was received.
std::optional<std::string> loopback_get(std::uint16_t port, std::string_view path, std::chrono::milliseconds timeout);

}  // namespace qva
