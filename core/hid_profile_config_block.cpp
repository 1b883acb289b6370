#include "core/hid_profile_config_block.hpp"

#include <algorithm>

namespace core {

Result<HidProfileConfigBlock> parseHidProfileConfigBlock(ByteView bytes) {
    using Block = HidProfileConfigBlock;
    if (bytes.size() < Block::kSize) return makeError(std::errc::message_size, "parse HidProfileConfigBlock");
    if (!std::equal(Block::kHeader.begin(), Block::kHeader.end(), bytes.begin() + Block::kHeaderOffset))
        return makeError(std::errc::invalid_argument, "parse HidProfileConfigBlock header");
    if (loadLe32(bytes.data() + Block::kDescriptorLengthOffset) != Block::kDescriptorSize)
        return makeError(std::errc::invalid_argument, "parse HidProfileConfigBlock descriptor length");
    Block block;
    std::copy_n(bytes.begin() + Block::kDescriptorOffset, Block::kDescriptorSize, block.descriptor.begin());
    return block;
}

std::array<std::uint8_t, HidProfileConfigBlock::kSize> serialize(const HidProfileConfigBlock& block) {
    using Block = HidProfileConfigBlock;
    std::array<std::uint8_t, Block::kSize> out{};
    std::copy(Block::kHeader.begin(), Block::kHeader.end(), out.begin() + Block::kHeaderOffset);
    storeLe32(out.data() + Block::kDescriptorLengthOffset, Block::kDescriptorSize);
    std::copy(block.descriptor.begin(), block.descriptor.end(), out.begin() + Block::kDescriptorOffset);
    return out;
}

}  // namespace core
