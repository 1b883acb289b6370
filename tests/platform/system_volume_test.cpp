#include "platform/system_volume.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(SystemVolumeTest, KeepsTheLevelForEveryReaderOfTheRoot) {
    tests::TempDir dir;
    const platform::Root root(dir.path());
    platform::SystemVolume volume(root);
    EXPECT_EQ(*volume.get(), platform::SystemVolume::kInitialPercent);
    for (const auto& [set, kept] : {std::pair{50, 50}, std::pair{0, 0}, std::pair{140, 100}, std::pair{-3, 0}}) {
        SCOPED_TRACE(set);
        ASSERT_TRUE(volume.set(set));
        EXPECT_EQ(*platform::SystemVolume(root).get(), kept);
    }
}

TEST(SystemVolumeTest, FileThatHoldsNoLevelFailsTheRead) {
    tests::TempDir dir;
    const platform::Root root(dir.path());
    platform::SystemVolume volume(root);
    ASSERT_TRUE(volume.set(20));
    for (const char* text : {"", "abc\n", "101\n", "-1\n", "50x\n"}) {
        SCOPED_TRACE(text);
        std::ofstream(root.runDir() / "volume", std::ios::trunc) << text;
        EXPECT_FALSE(volume.get());
    }
}

}  // namespace
