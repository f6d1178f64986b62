// Between the portable part of the own folders and their platform bodies.
#pragma once

#include <filesystem>
#include <optional>

#include "sys.h"

namespace ownplat {
// The first failure of a delete that goes on past failures.
struct FirstError {
    std::optional<FileError> error;
    void note(FileError e) {
        if (!error) error = std::move(e);
    }
};
}  // namespace ownplat
