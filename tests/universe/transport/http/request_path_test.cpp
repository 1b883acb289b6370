#include "universe/transport/http/request_path.hpp"
#include "universe/transport/http/unicode_form.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace Velmar::Http;

// "A" followed by COMBINING DIAERESIS, and its composed form U+00C4.
constexpr std::string_view kDecomposedA = "A\xCC\x88";
constexpr std::string_view kComposedA = "\xC3\x84";
// U+1F600, beyond the 16-bit range.
constexpr std::string_view kEmoji = "\xF0\x9F\x98\x80";

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(RequestPathTest, CanonicalisesInsideTheRoot) {
    struct Case {
        std::string_view root;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"/srv/Home", "/", "/srv/Home/"},
        {"/srv/Home", "", "/srv/Home/"},
        {"/srv/Home/", "/", "/srv/Home/"},
        {"/srv/Home", "/root/./a", "/srv/Home/root/a"},
        {"/srv/Home", "/root/a/", "/srv/Home/root/a/"},
        {"/srv/Home", "/root/x/../a", "/srv/Home/root/a"},
        {"/srv/Home", "/root/..", "/srv/Home/"},
        {"/srv/Home", "/root/../../Windows", ""},
        {"/srv/Home", "/..", ""},
        {"/srv/Home", "/../Home2/x", ""},              // a sibling that shares the root's prefix
        {"/srv/Home", "/a\\..\\..\\x", "/srv/Home/a\\..\\..\\x"},  // a backslash is a name character here
        // Names that only start with dots are names; empty names and dots anywhere are resolved.
        {"/srv/Home", "/.hidden/..x/x./...", "/srv/Home/.hidden/..x/x./..."},
        {"/srv/Home", "//a//b/", "/srv/Home/a/b/"},
        {"/srv/Home", "/a/.", "/srv/Home/a/"},
        {"/srv/Home", "/a/b/./", "/srv/Home/a/b/"},
        {"/srv/Home", "/a/..", "/srv/Home/"},
        {"/srv/Home/", "/a", "/srv/Home/a"},
        // A root that is not in its resolved form holds nothing.
        {"/srv//Home", "/a", ""},
        {"/srv/./Home", "/a", ""},
        {"srv/Home", "/a", ""},
        {"/srv/Home", "/" + std::string(250, 'a'), ""},  // "/srv/Home/" + 250 = 260 units
        {"/srv/Home", "/" + std::string(249, 'a'), "/srv/Home/" + std::string(249, 'a')},
        // Units, not bytes: two bytes of U+00C4 are one unit, four bytes of U+1F600 are two.
        {"/srv/Home", "/" + repeated(kComposedA, 249), "/srv/Home/" + repeated(kComposedA, 249)},
        {"/srv/Home", "/" + repeated(kComposedA, 250), ""},
        {"/srv/Home", "/a" + repeated(kEmoji, 124), "/srv/Home/a" + repeated(kEmoji, 124)},
        {"/srv/Home", "/aa" + repeated(kEmoji, 124), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " + " + c.path.substr(0, 40));
        EXPECT_EQ(CanonicalizeRequestPath(c.root, c.path), c.expected);
    }
}

TEST(RequestPathTest, MakesComposedPercentEncodedHrefs) {
    struct Case {
        std::string relative;
        std::string_view href;
    };
    const Case cases[] = {
        {"/root/a b&c.txt", "/root/a%20b%26c.txt"},
        {"/root/" + std::string(kDecomposedA), "/root/%C3%84"},
        {"/q?#%+~_-.!$'()*,;=:@", "/q%3F%23%25%2B~_-.!$'()*,;=:@"},
        {"/\x01\x7F\\", "/%01%7F%5C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(MakeHref(c.relative), c.href);
    }
}

TEST(RequestPathTest, NormalisesToEachForm) {
    const std::string ligature = "\xEF\xAC\x81";  // U+FB01 LATIN SMALL LIGATURE FI
    EXPECT_EQ(NormalizeToNfc(NormalForm::C, kDecomposedA), kComposedA);
    EXPECT_EQ(NormalizeToNfc(NormalForm::D, kComposedA), kDecomposedA);
    EXPECT_EQ(NormalizeToNfc(NormalForm::C, ligature), ligature);
    EXPECT_EQ(NormalizeToNfc(NormalForm::KC, ligature), "fi");
    EXPECT_EQ(NormalizeToNfc(NormalForm::KD, std::string(kComposedA) + ligature), std::string(kDecomposedA) + "fi");
    EXPECT_EQ(NormalizeToNfc(static_cast<NormalForm>(4), "a"), "");
    EXPECT_EQ(NormalizeToNfc(NormalForm::C, "\xFF"), "");
}

TEST(RequestPathTest, FindsParentsAndTrims) {
    EXPECT_EQ(ParentPath("/a/b/"), "/a");
    EXPECT_EQ(ParentPath("/a/b"), "/a");
    EXPECT_EQ(ParentPath("/a"), "/");
    EXPECT_EQ(ParentPath("/"), "");
    EXPECT_EQ(ParentPath("name"), "");
    EXPECT_EQ(TrimChars("(<urn:x>)", "()<>"), "urn:x");
    EXPECT_EQ(TrimChars("<>", "<>"), "");
    EXPECT_EQ(TrimChars("a<b", "<>"), "a<b");
}

class UnicodeFormTest : public ::testing::Test {
protected:
    void write(const std::filesystem::path& path, std::string_view content) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content;
    }
    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    tests::TempDir dir_;
    std::string root_ = dir_.path().string();
};

TEST_F(UnicodeFormTest, ComposedRequestMovesDecomposedNamesOnDisk) {
    write(dir_.path() / std::string(kDecomposedA) / ("x" + std::string(kDecomposedA) + ".txt"), "data");
    const std::string requested = root_ + "/" + std::string(kComposedA) + "/x" + std::string(kComposedA) + ".txt";
    EXPECT_EQ(applyUnicodeForm(root_, requested), requested);
    EXPECT_EQ(read(requested), "data");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / std::string(kDecomposedA)));
}

TEST_F(UnicodeFormTest, DecomposedRequestIsServedUnderTheComposedName) {
    write(dir_.path() / ("b" + std::string(kComposedA)), "data");
    const std::string requested = root_ + "/b" + std::string(kDecomposedA);
    const std::string used = applyUnicodeForm(root_, requested);
    EXPECT_EQ(used, root_ + "/b" + std::string(kComposedA));
    EXPECT_EQ(read(used), "data");
}

TEST_F(UnicodeFormTest, ReadingFindsTheStoredFormWithoutRenaming) {
    write(dir_.path() / std::string(kDecomposedA) / ("x" + std::string(kComposedA) + ".txt"), "data");
    const struct {
        std::string requested, stored;
    } cases[] = {
        {"/" + std::string(kComposedA) + "/x" + std::string(kComposedA) + ".txt",
         "/" + std::string(kDecomposedA) + "/x" + std::string(kComposedA) + ".txt"},
        {"/" + std::string(kDecomposedA) + "/x" + std::string(kDecomposedA) + ".txt",
         "/" + std::string(kDecomposedA) + "/x" + std::string(kComposedA) + ".txt"},
        {"/" + std::string(kComposedA) + "/", "/" + std::string(kDecomposedA) + "/"},
        {"/missing" + std::string(kComposedA), "/missing" + std::string(kComposedA)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(findStoredForm(root_, root_ + c.requested), root_ + c.stored);
    }
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / std::string(kDecomposedA)));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / std::string(kComposedA)));
}

TEST_F(UnicodeFormTest, NeverRenamesOverAnExistingName) {
    write(dir_.path() / std::string(kDecomposedA), "decomposed");
    write(dir_.path() / std::string(kComposedA), "composed");
    MovePath(root_, root_ + "/" + std::string(kComposedA));
    EXPECT_EQ(read(dir_.path() / std::string(kDecomposedA)), "decomposed");
    EXPECT_EQ(read(dir_.path() / std::string(kComposedA)), "composed");
}

}  // namespace
