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
        if (windows) { EXPECT_EQ(platform::windows_path::toNative(*windows), std::string(c.native)) << "and back"; }
    }
}

// The root's drive folder for the cases below; Z: and the others are its folders.
constexpr const char* kDrives = "/r/drives";

TEST(WindowsPath, OtherDrivesLieInTheRootsDriveFolderAndBack) {
    const struct {
        const char* windows;
        const char* native;
    } cases[] = {
        {"Z:\\", "/r/drives/Z/"},
        {"Z:\\Users\\Me\\a b.txt", "/r/drives/Z/Users/Me/a b.txt"},
        {"D:\\x\\", "/r/drives/D/x/"},
        {"C:\\r\\drives\\table", "/r/drives/table"},       // not a drive's folder
        {"C:\\r\\drives\\Zebra\\x", "/r/drives/Zebra/x"},  // nor a longer name
        {"C:\\r\\drives\\C\\x", "/r/drives/C/x"},          // C: is the native root
        {"C:\\x\\y.txt", "/x/y.txt"},
        {"C:\\", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(platform::windows_path::toNative(c.windows, kDrives), std::string(c.native));
        EXPECT_EQ(platform::windows_path::fromNative(c.native, kDrives), std::string(c.windows));
    }
    EXPECT_EQ(platform::windows_path::toNative("z:\\x", kDrives), "/r/drives/Z/x") << "the folder takes the capital";
    EXPECT_EQ(platform::windows_path::fromNative("/r/drives/Z", kDrives), "Z:\\") << "the drive's folder itself";
    EXPECT_EQ(platform::windows_path::fromNative("/r/drives/z/x", kDrives), "C:\\r\\drives\\z\\x");
    EXPECT_EQ(platform::windows_path::toNative("Z:\\x", "/r/drives/"), "/r/drives/Z/x") << "a closing separator";
}

TEST(WindowsPath, PathsThatCouldLeaveADrivesFolderAreRefused) {
    const char* const windows_cases[] = {
        "Z:\\..\\..\\etc\\passwd", "Z:\\a\\.\\b", "Z:\\a\\\\b", "Z:\\\\", "C:\\a\\..\\b", "Z:x", "Z:\\a/b",
        "1:\\x", "\\\\host\\share\\x", "",
    };
    for (const char* windows : windows_cases) {
        SCOPED_TRACE(windows);
        EXPECT_EQ(platform::windows_path::toNative(windows, kDrives), std::nullopt);
    }
    const char* const native_cases[] = {
        "/r/drives/Z/../../etc", "/r/drives/Z/./x", "/r/drives//Z/x", "/a//b", "/a/..", "/r/drives/Z/a\\b", "rel/x", "",
    };
    for (const char* native : native_cases) {
        SCOPED_TRACE(native);
        EXPECT_EQ(platform::windows_path::fromNative(native, kDrives), std::nullopt);
    }
    EXPECT_EQ(platform::windows_path::toNative("Z:\\x", ""), std::nullopt) << "no drive folder: no other drives";
    EXPECT_EQ(platform::windows_path::toNative("Z:\\x", "drives"), std::nullopt) << "nor with a relative one";
    EXPECT_EQ(platform::windows_path::fromNative("/r/drives/Z/x", ""), "C:\\r\\drives\\Z\\x");
}

}  // namespace
