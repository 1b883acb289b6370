#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ui {

// The texts the window layer shows of its own (the data-exchange prompts), under the string ids
// of the class library's range. A language pack made the resource module may carry them; the
// English texts stand in for any it lacks.
enum class LibraryText : std::uint32_t {
    parseInt = 0xF110,
    intRange = 0xF112,
    maxChars = 0xF114,
    parseUInt = 0xF117,
};

struct LibraryTextEntry {
    LibraryText id;
    const wchar_t* english;
};

// Every text of the window layer with its English wording.
const std::vector<LibraryTextEntry>& libraryTexts();

// The current resource module's text for the id, else the English one.
std::wstring libraryText(LibraryText id);

}  // namespace platform::ui
