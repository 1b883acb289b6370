#include "platform/registry.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using platform::Registry;

TEST(Registry, KeysAndValuesAreCaseInsensitiveAndTyped) {
    tests::TempDir temp;
    Registry registry(temp.path());
    EXPECT_FALSE(registry.open(Registry::Hive::localMachine, "SOFTWARE\\Dorvex"));
    auto key = registry.create(Registry::Hive::localMachine, "SOFTWARE\\Dorvex\\Velmar");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setDword("Count", 0xFFFFFFFF));
    ASSERT_TRUE(key->setString("Name", "\xEC\x95\x88 Phone"));
    const std::uint8_t blob[] = {0, 1, 2};
    ASSERT_TRUE(key->setBinary("Blob/Data", blob));

    auto same = registry.open(Registry::Hive::localMachine, "software\\DORVEX\\velmar");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->getDword("count"), 0xFFFFFFFFu);
    EXPECT_EQ(same->getString("NAME"), "\xEC\x95\x88 Phone");
    EXPECT_EQ(same->getBinary("blob/data"), (core::Bytes{0, 1, 2}));
    EXPECT_FALSE(same->getDword("Name"));  // wrong type
    EXPECT_FALSE(registry.open(Registry::Hive::currentUser, "SOFTWARE\\Dorvex\\Velmar"));
    ASSERT_TRUE(same->deleteValue("Count"));
    EXPECT_FALSE(same->getDword("Count"));
    EXPECT_FALSE(same->deleteValue("Count"));
}

TEST(Registry, PathPartsNeverLeaveTheTree) {
    tests::TempDir temp;
    Registry registry(temp.path() / "registry");
    auto key = registry.create(Registry::Hive::localMachine, "..\\..\\outside");
    ASSERT_TRUE(key);
    const auto inside = (temp.path() / "registry" / "hklm").string();
    EXPECT_EQ(key->dir().string().rfind(inside, 0), 0u) << key->dir();
    EXPECT_EQ(key->dir().lexically_normal().string().rfind(inside, 0), 0u) << key->dir();
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "outside"));
}

}  // namespace
