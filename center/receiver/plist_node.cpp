#include "center/receiver/plist_node.hpp"

#include "center/receiver/big_endian.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace Velmar::Http::Receiver {
namespace {

// The binary form: "bplist00", the objects, a table of their offsets and a 32-byte trailer
// (offset width, reference width, object count, top object, offset of the table); an array or
// set holds its elements' references, a dictionary its keys' and then its values'.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;
constexpr std::uint8_t kArray = 0xA;
constexpr std::uint8_t kOrderedSet = 0xB;
constexpr std::uint8_t kSet = 0xC;
constexpr std::uint8_t kDictionary = 0xD;

// Whether the containers reachable from the top object nest at most kMaxPlistDepth deep. Walked
// with a stack of its own, each object once (a height kept per object), so neither a deep list
// nor one that refers to the same container many times costs more than its size; a list that
// refers to a container inside itself, or that cannot be walked, is refused: libplist would
// refuse it too.
bool nestsWithinLimit(core::ByteView bytes) {
    if (bytes.size() < kHeaderSize + kTrailerSize) return false;
    const std::uint8_t* trailer = bytes.data() + bytes.size() - kTrailerSize;
    const int offset_width = trailer[6];
    const int reference_width = trailer[7];
    const std::uint64_t count = loadBe(trailer + 8, 8);
    const std::uint64_t top = loadBe(trailer + 16, 8);
    const std::uint64_t table = loadBe(trailer + 24, 8);
    const std::uint64_t objects_end = bytes.size() - kTrailerSize;
    if (offset_width < 1 || offset_width > 8 || reference_width < 1 || reference_width > 8 || top >= count ||
        table > objects_end || count > (objects_end - table) / static_cast<std::uint64_t>(offset_width))
        return false;

    struct Container {
        std::uint64_t object;
        std::uint64_t references;  // offset of its first reference
        std::uint64_t total;       // references it holds
        std::uint64_t next = 0;
        int height = 1;  // of what is walked so far, itself included
    };
    // Reads the object's marker; a container is returned with where its references lie.
    const auto open = [&](std::uint64_t object, std::optional<Container>& container) {
        const std::uint64_t offset = loadBe(bytes.data() + table + object * offset_width, offset_width);
        if (offset < kHeaderSize || offset >= objects_end) return false;
        const std::uint8_t marker = bytes[offset];
        const std::uint8_t type = marker >> 4;
        container.reset();
        if (type != kArray && type != kOrderedSet && type != kSet && type != kDictionary) return true;
        std::uint64_t size = marker & 0x0F;
        std::uint64_t at = offset + 1;
        if (size == 0x0F) {
            // A larger count follows as an integer object: marker 0x1n, then 2^n bytes.
            if (at >= objects_end || (bytes[at] & 0xF0) != 0x10 || (bytes[at] & 0x0F) > 3) return false;
            const int width = 1 << (bytes[at] & 0x0F);
            if (objects_end - at - 1 < static_cast<std::uint64_t>(width)) return false;
            size = loadBe(bytes.data() + at + 1, width);
            at += 1 + width;
        }
        const std::uint64_t room = (objects_end - at) / static_cast<std::uint64_t>(reference_width);
        const std::uint64_t total = type == kDictionary ? size * 2 : size;
        if (size > room || total > room) return false;
        container = Container{object, at, total};
        return true;
    };

    // 0: not reached yet; kWalking: on the stack; otherwise its height plus one.
    constexpr std::uint8_t kWalking = 0xFF;
    static_assert(kMaxPlistDepth + 1 < kWalking);
    std::vector<std::uint8_t> heights(static_cast<std::size_t>(count), 0);
    std::vector<Container> stack;
    stack.reserve(kMaxPlistDepth);
    std::optional<Container> first;
    if (!open(top, first)) return false;
    if (!first) return true;
    heights[top] = kWalking;
    stack.push_back(*first);
    while (!stack.empty()) {
        Container& current = stack.back();
        if (current.next == current.total) {
            const int height = current.height;
            heights[current.object] = static_cast<std::uint8_t>(height + 1);
            stack.pop_back();
            if (!stack.empty()) stack.back().height = std::max(stack.back().height, height + 1);
            continue;
        }
        const std::uint64_t child =
            loadBe(bytes.data() + current.references + current.next * reference_width, reference_width);
        ++current.next;
        if (child >= count || heights[child] == kWalking) return false;
        if (heights[child] != 0) {
            // Reached before, maybe less deep than here.
            const int height = heights[child] - 1;
            if (static_cast<int>(stack.size()) + height > kMaxPlistDepth) return false;
            current.height = std::max(current.height, height + 1);
            continue;
        }
        std::optional<Container> container;
        if (!open(child, container)) return false;
        if (!container) {
            heights[child] = 1;
            continue;
        }
        if (static_cast<int>(stack.size()) + 1 > kMaxPlistDepth) return false;
        heights[child] = kWalking;
        stack.push_back(*container);
    }
    return true;
}

}  // namespace

PlistNode readBinaryDictionary(core::ByteView bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    if (!nestsWithinLimit(bytes)) return nullptr;
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    PlistNode node(root);
    if (!node || plist_get_node_type(root) != PLIST_DICT) return nullptr;
    return node;
}

core::Bytes writeBinary(plist_t node) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    if (!bytes) return {};
    core::Bytes out(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
    plist_to_bin_free(bytes);
    return out;
}

std::optional<std::uint64_t> unsignedItem(plist_t dictionary, const char* key) {
    const plist_t item = plist_dict_get_item(dictionary, key);
    if (!item || plist_get_node_type(item) != PLIST_UINT) return std::nullopt;
    std::uint64_t value = 0;
    plist_get_uint_val(item, &value);
    return value;
}

plist_t arrayItem(plist_t dictionary, const char* key) {
    const plist_t item = plist_dict_get_item(dictionary, key);
    return item && plist_get_node_type(item) == PLIST_ARRAY ? item : nullptr;
}

}  // namespace Velmar::Http::Receiver
