#include "platform/ui/html_clipboard.hpp"

#include <fmt/format.h>

#include <charconv>

namespace platform::ui {
namespace {

constexpr std::string_view kDocumentStart = "<html><body>\r\n<!--StartFragment-->";
constexpr std::string_view kDocumentEnd = "<!--EndFragment-->\r\n</body></html>";

// The header's value of a name, as a non-negative byte offset.
std::optional<std::size_t> offsetOf(std::string_view header, std::string_view name) {
    std::size_t at = 0;
    while (at < header.size()) {
        const std::size_t end = header.find('\n', at);
        std::string_view line = header.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? header.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
        const std::string_view digits = line.substr(name.size() + 1);
        std::size_t value = 0;
        const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || stop != digits.data() + digits.size()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace

core::Bytes htmlFormatBlock(std::string_view html) {
    // Ten digits each, so the header's length does not depend on the offsets it holds.
    constexpr std::string_view kHeader =
        "Version:0.9\r\nStartHTML:{:010}\r\nEndHTML:{:010}\r\nStartFragment:{:010}\r\nEndFragment:{:010}\r\n";
    const std::size_t header_size = fmt::format(fmt::runtime(kHeader), 0, 0, 0, 0).size();
    const std::size_t start_fragment = header_size + kDocumentStart.size();
    const std::size_t end_fragment = start_fragment + html.size();
    const std::size_t end_html = end_fragment + kDocumentEnd.size();
    std::string block = fmt::format(fmt::runtime(kHeader), header_size, end_html, start_fragment, end_fragment);
    block.append(kDocumentStart).append(html).append(kDocumentEnd);
    return core::Bytes(block.begin(), block.end());
}

std::optional<std::string> htmlOfHtmlFormat(core::ByteView block) {
    const std::string_view text(reinterpret_cast<const char*>(block.data()), block.size());
    // The header ends where the document begins; it is looked for before the first '<'.
    const std::string_view header = text.substr(0, text.find('<'));
    const auto start = offsetOf(header, "StartHTML");
    const auto end = offsetOf(header, "EndHTML");
    if (!start || !end || *start < header.size() || *start > *end || *end > text.size()) return std::nullopt;
    return std::string(text.substr(*start, *end - *start));
}

}  // namespace platform::ui
