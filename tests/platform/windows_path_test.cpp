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

TEST(WindowsPath, NativePathsTakeTheFormOfDriveC) {
    const struct {
        const char* native;
        std::optional<std::string> windows;
    } cases[] = {
        {"/", "C:\\"},
        {"/x/y.txt", "C:\\x\\y.txt"},
        {"/Users/Me/", "C:\\Users\\Me\\"},
        {"x/y", std::nullopt},       // relative
        {"/a\\b", std::nullopt},     // one native name, two Windows names
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.native);
        const auto windows = platform::windows_path::fromNative(c.native);
        EXPECT_EQ(windows, c.windows);
        if (windows) EXPECT_EQ(platform::windows_path::toNative(*windows), std::string(c.native)) << "and back";
    }
}

}  // namespace
