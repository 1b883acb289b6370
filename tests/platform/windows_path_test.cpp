#include "platform/windows_path.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WindowsPath, PlacesDriveCAtTheNativeRoot) {
    const struct {
        const char* windows;
        std::optional<std::string> native;
    } cases[] = {
        {"C:\\", "/"},
        {"C:\\x\\y.txt", "/x/y.txt"},
        {"c:\\Users\\Me\\", "/Users/Me/"},
        {"D:\\x", std::nullopt},   // a peer's drive
        {"C:x", std::nullopt},     // relative to the drive's current folder
        {"\\x\\y", std::nullopt},  // relative to the current drive
        {"C:\\a/b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(platform::windows_path::toNative(c.windows), c.native);
    }
}

}  // namespace
