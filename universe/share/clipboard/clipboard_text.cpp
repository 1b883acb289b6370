#include "universe/share/clipboard/clipboard_text.hpp"

#include "core/utf16.hpp"

#include <algorithm>
#include <string_view>

namespace Velmar::Clipboard {

namespace {

constexpr std::uint16_t kCarriageReturn = 13;
constexpr std::uint16_t kLineFeed = 10;

bool isHighSurrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The block's code units up to the first 0, or all of them when it does not end in one.
std::size_t unicodeLength(core::ByteView block) {
    const std::size_t units = block.size() / 2;
    if (units == 0 || core::loadLe16(block.data() + 2 * (units - 1)) != 0) return units;
    std::size_t n = 0;
    while (core::loadLe16(block.data() + 2 * n) != 0) ++n;
    return n;
}

core::ByteView ansiText(core::ByteView block) {
    if (block.empty() || block.back() != 0) return block;
    return block.first(static_cast<std::size_t>(std::find(block.begin(), block.end(), 0) - block.begin()));
}

// Code units other than carriage returns, at most `limit` of them, as UTF-16LE.
core::Bytes unitsWithoutReturns(core::ByteView block, std::size_t limit) {
    const std::size_t units = unicodeLength(block);
    core::Bytes out;
    out.reserve(2 * std::min(units, limit));
    std::size_t taken = 0;
    for (std::size_t i = 0; i < units && taken < limit; ++i) {
        const std::uint16_t unit = core::loadLe16(block.data() + 2 * i);
        if (unit == kCarriageReturn) continue;
        out.push_back(block[2 * i]);
        out.push_back(block[2 * i + 1]);
        ++taken;
    }
    // Half a pair would become U+FFFD on the other side.
    if (taken == limit && isHighSurrogate(core::loadLe16(out.data() + out.size() - 2))) out.resize(out.size() - 2);
    return out;
}

core::Bytes asBytes(const std::string& text) { return core::Bytes(text.begin(), text.end()); }

core::Bytes bytesWithoutReturns(core::ByteView text, std::size_t limit) {
    core::Bytes out;
    for (const std::uint8_t byte : text) {
        if (out.size() == limit) break;
        if (byte != kCarriageReturn) out.push_back(byte);
    }
    return out;
}

}  // namespace

core::Bytes peerTextFromUnicode(core::ByteView block) {
    return asBytes(core::utf16LeToUtf8(unitsWithoutReturns(block, block.size())));
}

core::Bytes peerTextFromAnsi(core::ByteView block) { return bytesWithoutReturns(ansiText(block), block.size()); }

core::Bytes keptTextFromUnicode(core::ByteView block) {
    return asBytes(core::utf16LeToUtf8(unitsWithoutReturns(block, kKeptTextUnits)));
}

core::Bytes keptTextFromAnsi(core::ByteView block) { return bytesWithoutReturns(ansiText(block), kKeptTextUnits); }

core::Bytes unicodeBlockFromPeerText(core::ByteView utf8) {
    std::string text;
    text.reserve(utf8.size() + utf8.size() / 8);
    std::uint8_t previous = 0;
    for (const std::uint8_t byte : utf8) {
        if (byte == kLineFeed && previous != kCarriageReturn) text.push_back(static_cast<char>(kCarriageReturn));
        text.push_back(static_cast<char>(byte));
        previous = byte;
    }
    core::Bytes block = core::utf8ToUtf16Le(text);
    block.push_back(0);
    block.push_back(0);
    return block;
}

}  // namespace Velmar::Clipboard
