#include "universe/transport/http/delete_tree.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using Velmar::Http::DeleteShellItemTree;

class DeleteTreeTest : public ::testing::Test {
protected:
    void write(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "data";
    }
    tests::TempDir dir_;
};

TEST_F(DeleteTreeTest, DeletesATreeWithReadOnlyFiles) {
    const auto tree = dir_.path() / "tree";
    write(tree / "a" / "b" / "locked.txt");
    write(tree / "top.txt");
    fs::permissions(tree / "a" / "b" / "locked.txt", fs::perms::owner_read);
    EXPECT_TRUE(DeleteShellItemTree(tree));
    EXPECT_FALSE(fs::exists(tree));
}

TEST_F(DeleteTreeTest, DeletesASingleFile) {
    write(dir_.path() / "one.txt");
    EXPECT_TRUE(DeleteShellItemTree(dir_.path() / "one.txt"));
    EXPECT_FALSE(fs::exists(dir_.path() / "one.txt"));
}

TEST_F(DeleteTreeTest, MissingPathAnswersFalse) { EXPECT_FALSE(DeleteShellItemTree(dir_.path() / "missing")); }

TEST_F(DeleteTreeTest, LinksAreRemovedWithoutTouchingWhatTheyPointTo) {
    const auto outside = dir_.path() / "outside";
    write(outside / "keep.txt");
    const auto tree = dir_.path() / "tree";
    write(tree / "inner.txt");
    fs::create_directory_symlink(outside, tree / "to-outside");
    fs::create_symlink(outside / "keep.txt", tree / "to-file");
    fs::create_directory_symlink(outside, dir_.path() / "top-link");

    EXPECT_TRUE(DeleteShellItemTree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(DeleteShellItemTree(dir_.path() / "top-link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / "top-link")));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

}  // namespace
