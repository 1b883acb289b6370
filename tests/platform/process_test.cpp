#include "platform/process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace {

using platform::ProcessOptions;
using platform::runProcess;

std::vector<std::string> shell(const std::string& script) { return {"sh", "-c", script}; }

ProcessOptions inFolder(const std::filesystem::path& cwd) {
    ProcessOptions options;
    options.cwd = cwd;
    return options;
}
ProcessOptions withInput(std::string input) {
    ProcessOptions options;
    options.input = std::move(input);
    return options;
}
ProcessOptions withTimeout(std::chrono::milliseconds timeout) {
    ProcessOptions options;
    options.timeout = timeout;
    return options;
}

TEST(ProcessTest, ReportsExitCodeAndKeepsOutputAndErrorsApart) {
    auto outcome = runProcess(shell("printf out; printf err >&2; exit 3"));
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->exit_code, 3);
    EXPECT_EQ(outcome->output, "out");
    EXPECT_EQ(outcome->errors, "err");
    EXPECT_FALSE(outcome->timed_out);
}

TEST(ProcessTest, ArgumentsReachTheProgramUnchangedByAnyShell) {
    const std::vector<std::string> tricky = {"a b", "$(touch pwned)", "; rm -rf x", "*", "", "'\""};
    tests::TempDir dir;
    std::vector<std::string> argv = {"printf", "[%s]"};
    argv.insert(argv.end(), tricky.begin(), tricky.end());
    auto outcome = runProcess(argv, inFolder(dir.path()));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->output, "[a b][$(touch pwned)][; rm -rf x][*][]['\"]");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST(ProcessTest, RunsInTheGivenFolderAndFindsProgramsRelativeToTheCaller) {
    tests::TempDir dir;
    std::filesystem::create_directory(dir.path() / "work");
    {
        std::ofstream script(dir.path() / "tool.sh");
        script << "#!/bin/sh\npwd\n";
    }
    std::filesystem::permissions(dir.path() / "tool.sh", std::filesystem::perms::owner_all);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto outcome = runProcess({"./tool.sh"}, inFolder(dir.path() / "work"));
    std::filesystem::current_path(previous);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->output, (std::filesystem::canonical(dir.path()) / "work").string() + "\n");
}

TEST(ProcessTest, FeedsInputAndClosesIt) {
    auto outcome = runProcess({"cat"}, withInput(std::string("secret\nline two")));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->output, "secret\nline two");

    auto without = runProcess({"cat"});
    ASSERT_TRUE(without);
    EXPECT_EQ(without->output, "");
    EXPECT_EQ(without->exit_code, 0);
}

TEST(ProcessTest, LargeOutputOnBothStreamsAndLargeInputDoNotDeadlock) {
    const std::string input(1 << 20, 'x');
    auto outcome = runProcess(shell("cat; head -c 1048576 /dev/zero >&2"), withInput(input));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->output.size(), input.size());
    EXPECT_EQ(outcome->errors.size(), 1u << 20);
}

TEST(ProcessTest, ChildThatIgnoresItsInputDoesNotHurtTheCaller) {
    // Writing to a closed input must not raise SIGPIPE in this process.
    auto outcome = runProcess(shell("exec 0<&-; exit 0"), withInput(std::string(1 << 22, 'y')));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 0);
}

TEST(ProcessTest, TimeoutKillsAndReapsTheChild) {
    auto outcome = runProcess(shell("echo started; exec sleep 30"),
                              withTimeout(std::chrono::milliseconds(200)));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->timed_out);
    EXPECT_EQ(outcome->exit_code, 128 + 9);
    EXPECT_EQ(outcome->output, "started\n");
}

TEST(ProcessTest, EndsWhenTheChildEndsEvenIfAGrandchildKeepsTheOutputOpen) {
    auto outcome = runProcess(shell("sleep 30 & echo $!"), withTimeout(std::chrono::seconds(20)));
    ASSERT_TRUE(outcome);
    const int grandchild = std::stoi(outcome->output);
    ::kill(grandchild, SIGKILL);
    EXPECT_FALSE(outcome->timed_out);
    EXPECT_EQ(outcome->exit_code, 0);
}

TEST(ProcessTest, SignalEndsAreReportedAbove128) {
    auto outcome = runProcess(shell("kill -TERM $$"));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 128 + 15);
}

TEST(ProcessTest, ChildInheritsOnlyTheStandardDescriptors) {
    tests::TempDir dir;
    std::ofstream held(dir.path() / "held");  // a descriptor of ours without close-on-exec
    auto outcome = runProcess({"ls", "/proc/self/fd"});
    ASSERT_TRUE(outcome);
    // ls itself opens one descriptor to list the folder.
    EXPECT_EQ(outcome->output, "0\n1\n2\n3\n");
}

TEST(ProcessTest, MissingProgramIsAnErrorNotAnExitCode) {
    for (const std::string program : {"velmar-no-such-program", "/nonexistent/tool"}) {
        SCOPED_TRACE(program);
        auto outcome = runProcess({program});
        EXPECT_FALSE(outcome);
    }
    EXPECT_FALSE(runProcess({}));
}

}  // namespace
