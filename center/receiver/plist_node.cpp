#include "center/receiver/plist_node.hpp"

#include <limits>

namespace Velmar::Http::Receiver {

PlistNode readBinaryDictionary(core::ByteView bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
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
