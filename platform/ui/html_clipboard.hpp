#pragma once

#include "core/bytes.hpp"

#include <optional>
#include <string>
#include <string_view>

// The "HTML Format" clipboard block as Windows programs read and write it: a header of
// "Name:value" lines (Version, StartHTML, EndHTML, StartFragment, EndFragment; the offsets are
// byte offsets into the block) and then the document, its copied part between the
// <!--StartFragment--> and <!--EndFragment--> comments.
namespace platform::ui {

inline constexpr const wchar_t* kHtmlFormatName = L"HTML Format";
inline constexpr const wchar_t* kRichTextFormatName = L"Rich Text Format";

// Markup copied elsewhere (a fragment or a whole document, UTF-8) as an "HTML Format" block: the
// header, then the markup as the fragment of a document.
core::Bytes htmlFormatBlock(std::string_view html);
// The document of an "HTML Format" block, StartHTML to EndHTML, with the header removed; nothing
// for a block whose header lacks them or whose offsets lie outside the block or after each other.
std::optional<std::string> htmlOfHtmlFormat(core::ByteView block);

}  // namespace platform::ui
