#include "universe/engine/korean_layout.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kKey[] = "SYSTEM\\CurrentControlSet\\Services\\i8042prt\\Parameters";

// UTF-16LE of ASCII text, without a terminating NUL.
core::Bytes wide(const std::string& text) {
    core::Bytes bytes;
    for (const char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

core::Bytes withNul(core::Bytes bytes) {
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

TEST(CheckKoreanKeyboardLayout, NamesTheLayerDriverWhateverTheCaseAndValueType) {
    const struct Case {
        const char* name;
        core::Bytes data;
        std::uint8_t code;
    } cases[] = {
        {"101a", withNul(wide("kbd101a.dll")), 1},
        {"101a in capitals", withNul(wide("KBD101A.DLL")), 1},
        {"101b", withNul(wide("kbd101b.dll")), 2},
        {"101c", withNul(wide("Kbd101c.dll")), 3},
        {"103", withNul(wide("kbd103.dll")), 4},
        {"text after the NUL", withNul(withNul(wide("kbd103.dll"))), 4},
        {"another layer", withNul(wide("kbd106.dll")), 0},
        {"a prefix only", withNul(wide("kbd101")), 0},
        // 60 bytes without a NUL: compared as the 30 characters it holds.
        {"exactly 60 bytes", wide("kbd101a.dll" + std::string(19, ' ')), 0},
        {"longer than its buffer", withNul(wide("kbd101a.dll" + std::string(40, ' '))), 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tests::TempDir dir;
        const platform::Registry registry(dir.path());
        auto key = registry.create(platform::Registry::Hive::localMachine, kKey);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setBinary("LayerDriver KOR", c.data));
        EXPECT_EQ(Velmar::Kvm::CheckKoreanKeyboardLayout(registry), c.code);
    }
}

TEST(CheckKoreanKeyboardLayout, NoKeyOrNoValueIsNoLayout) {
    tests::TempDir dir;
    const platform::Registry registry(dir.path());
    EXPECT_EQ(Velmar::Kvm::CheckKoreanKeyboardLayout(registry), 0);
    ASSERT_TRUE(registry.create(platform::Registry::Hive::localMachine, kKey));
    EXPECT_EQ(Velmar::Kvm::CheckKoreanKeyboardLayout(registry), 0);
}

}  // namespace
