#include "platform/unnamed_file.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

core::ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(UnnamedFile, TakesItsNameOnlyWhenPublished) {
    const struct {
        const char* name;
        const char* old_content;  // none: the target is new
    } cases[] = {{"new name", nullptr}, {"over an old file", "the old content"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tests::TempDir dir;
        const fs::path target = dir.path() / "file.txt";
        if (c.old_content) std::ofstream(target) << c.old_content;
        const auto before = namesIn(dir.path());
        auto file = platform::UnnamedFile::create(dir.path());
        ASSERT_TRUE(file) << file.error().message();
        ASSERT_TRUE(file->write(bytesOf("the new ")));
        ASSERT_TRUE(file->write(bytesOf("content")));
        EXPECT_EQ(namesIn(dir.path()), before);
        if (c.old_content) {
            EXPECT_EQ(readFile(target), c.old_content);
        }
        ASSERT_TRUE(file->publish(target));
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"file.txt"});
        EXPECT_EQ(readFile(target), "the new content");
    }
}

// What a kill leaves: the process ends without dropping the file, and nothing of it has a name.
TEST(UnnamedFile, AKilledWriterLeavesNothingInTheFolder) {
    tests::TempDir dir;
    std::ofstream(dir.path() / "old.txt") << "old";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        auto file = platform::UnnamedFile::create(dir.path());
        const bool written = file && file->write(bytesOf(std::string(1 << 20, 'x')));
        const char state = written ? 'w' : 'f';
        (void)!::write(ready[1], &state, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char state = 0;
    EXPECT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(state, 'w');
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"old.txt"});
    EXPECT_EQ(readFile(dir.path() / "old.txt"), "old");
}

TEST(UnnamedFile, DroppedUnpublishedItGoes) {
    tests::TempDir dir;
    {
        auto file = platform::UnnamedFile::create(dir.path());
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(bytesOf("gone")));
    }
    EXPECT_TRUE(namesIn(dir.path()).empty());
    EXPECT_FALSE(platform::UnnamedFile::create(dir.path() / "missing"));
}

}  // namespace
