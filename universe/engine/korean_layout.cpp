#include "universe/engine/korean_layout.hpp"

#include <array>
#include <string>
#include <string_view>

namespace Velmar::Kvm {
namespace {

constexpr char kParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\i8042prt\\Parameters";
constexpr char kLayerValue[] = "LayerDriver KOR";
// The value is read into a buffer of this size; a longer one is no layout of these.
constexpr std::size_t kValueBufferSize = 60;

// The name as UTF-16 code units up to the first NUL, ASCII letters lowered; other units are kept
// as they are, so they match none of the names.
std::u16string lowered(const core::Bytes& data) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
        text.push_back(unit);
    }
    return text;
}

}  // namespace

std::uint8_t CheckKoreanKeyboardLayout(const platform::Registry& registry) {
    const auto key = registry.open(platform::Registry::Hive::localMachine, kParametersKey);
    if (!key) return 0;
    const auto data = key->getBinary(kLayerValue);
    if (!data || data->size() > kValueBufferSize) return 0;
    const std::u16string name = lowered(*data);
    struct Layout {
        std::u16string_view file;
        std::uint8_t code;
    };
    static constexpr std::array<Layout, 4> kLayouts{{{u"kbd103.dll", 4}, {u"kbd101a.dll", 1}, {u"kbd101b.dll", 2},
                                                     {u"kbd101c.dll", 3}}};
    for (const auto& layout : kLayouts)
        if (name == layout.file) return layout.code;
    return 0;
}

}  // namespace Velmar::Kvm
