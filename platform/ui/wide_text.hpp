#pragma once

#include <string>
#include <string_view>

namespace platform::ui {

// Resource packs hold UTF-8; the window model's texts are wide strings (one code point each).
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace platform::ui
