#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::ui {

// The names a resource script may use without defining them: window, dialog and control styles,
// the standard dialog ids, language ids and version-information constants, with their Windows
// values.
std::optional<std::uint32_t> builtinScriptName(std::string_view name);

}  // namespace platform::ui
