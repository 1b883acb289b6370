#pragma once

#include <string>
#include <string_view>

namespace Velmar::Http {

// The Unicode normalisation forms, numbered as callers pass them.
enum class NormalForm { C = 0, D = 1, KC = 2, KD = 3 };

// The UTF-8 text in the given form; empty when the text is not valid UTF-8 or the form unknown.
std::string NormalizeToNfc(NormalForm form, std::string_view text);

// UTF-8 made safe to use as a name: the text ends at its first NUL and every byte that does not
// start a valid UTF-8 sequence becomes U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace Velmar::Http
