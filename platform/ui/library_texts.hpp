#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ui {

// The texts the window layer shows of its own (the data-exchange prompts and the message boxes'
// button captions), under string ids of the class library's range. A language pack made the resource module may carry them; the
// English texts stand in for any it lacks.
enum class LibraryText : std::uint32_t {
    parseInt = 0xF110,
    intRange = 0xF112,
    maxChars = 0xF114,
    parseUInt = 0xF117,
    // The message boxes' buttons.
    buttonOk = 0xF1C0,
    buttonCancel = 0xF1C1,
    buttonAbort = 0xF1C2,
    buttonRetry = 0xF1C3,
    buttonIgnore = 0xF1C4,
    buttonYes = 0xF1C5,
    buttonNo = 0xF1C6,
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
