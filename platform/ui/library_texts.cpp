#include "platform/ui/library_texts.hpp"

#include "platform/ui/data_exchange.hpp"
#include "platform/ui/resource_module.hpp"

#include <algorithm>

namespace platform::ui {

const std::vector<LibraryTextEntry>& libraryTexts() {
    static const std::vector<LibraryTextEntry> texts{
        {LibraryText::parseInt, kParseIntPrompt},
        {LibraryText::intRange, kIntRangePrompt},
        {LibraryText::maxChars, kMaxCharsPrompt},
        {LibraryText::parseUInt, kParseUIntPrompt},
        {LibraryText::buttonOk, L"OK"},
        {LibraryText::buttonCancel, L"Cancel"},
        {LibraryText::buttonAbort, L"&Abort"},
        {LibraryText::buttonRetry, L"&Retry"},
        {LibraryText::buttonIgnore, L"&Ignore"},
        {LibraryText::buttonYes, L"&Yes"},
        {LibraryText::buttonNo, L"&No"},
    };
    return texts;
}

std::wstring libraryText(LibraryText id) {
    if (const auto module = ResourceModule::current()) {
        if (auto text = module->loadString(static_cast<std::uint32_t>(id))) return *text;
    }
    const auto& texts = libraryTexts();
    const auto it = std::find_if(texts.begin(), texts.end(), [&](const auto& entry) { return entry.id == id; });
    return it->english;
}

}  // namespace platform::ui
