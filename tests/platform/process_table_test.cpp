#include "platform/process.hpp"
#include "platform/process_table.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

using platform::ProcessTable;

bool running(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(ProcessTableTest, FindsAProgramByItsFileNameInAnyCaseGivesItsPathAndEndsIt) {
    tests::TempDir temp;
    const platform::Root root(temp.path());
    // A name no other program of the machine has, spelled in another case than it is looked for.
    const std::string name = "Velmar-Table-" + std::to_string(::getpid()) + ".EXE";
    const auto program = temp.path() / "Program Files" / name;
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file("/bin/sleep", program);
    auto pid = platform::startProcess(root, "\"" + program.string() + "\" 60");
    ASSERT_TRUE(pid) << pid.error().message();
    ASSERT_TRUE(tests::eventually([&] { return ProcessTable::executablePath(*pid) == program.string(); }));

    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto found = ProcessTable::findByExecutableName(lower);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, *pid);
    EXPECT_EQ(found->executable_name, name);
    EXPECT_FALSE(ProcessTable::findByExecutableName(lower + "x"));

    EXPECT_TRUE(ProcessTable::terminate(*pid));
    EXPECT_TRUE(tests::eventually([&] { return !running(*pid); }));
    EXPECT_FALSE(ProcessTable::findByExecutableName(lower));
    EXPECT_FALSE(ProcessTable::executablePath(*pid));
    EXPECT_FALSE(ProcessTable::terminate(*pid));
}

TEST(ProcessTableTest, ListsThisProcessOldestFirst) {
    const auto entries = ProcessTable::snapshot();
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    const auto self = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.pid == ::getpid(); });
    ASSERT_NE(self, entries.end());
    EXPECT_EQ(self->executable_name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
}

}  // namespace
