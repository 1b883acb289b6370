#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <string>

namespace platform {

// Writes all `bytes` to the descriptor, through short writes and interruptions; the error names
// `what`.
core::Result<void> writeWhole(int fd, core::ByteView bytes, const std::string& what);

}  // namespace platform
