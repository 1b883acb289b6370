#include "platform/process.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/recording_program.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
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

TEST(CommandLineTest, SplitsByTheWindowsRules) {
    // Expected parts from the C runtime's documented rules for parsing command-line arguments.
    struct Case {
        const char* line;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {R"("C:\Windows\System32\control.exe" bthprops.cpl)", {R"(C:\Windows\System32\control.exe)", "bthprops.cpl"}},
        {R"(C:\Program" "Files\x.exe  a  b )", {R"(C:\Program Files\x.exe)", "a", "b"}},
        {R"(p "a b" c"d e"f)", {"p", "a b", "cd ef"}},
        {R"(p a\\b \\\"c \\\\"d e")", {"p", R"(a\\b)", R"(\"c)", R"(\\d e)"}},
        {R"(p "a""b" "" x)", {"p", R"(a"b)", "", "x"}},
        {"p\ta\tb", {"p", "a", "b"}},
        {R"(p "unclosed arg)", {"p", "unclosed arg"}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(platform::splitCommandLine(c.line), c.parts);
    }
}

// A root whose System folder holds the recording program as control.exe.
class StartProcessTest : public ::testing::Test {
protected:
    tests::TempDir temp_;
    platform::Root root_{temp_.path() / "root"};
    bool made_ = std::filesystem::create_directories(root_.system32Dir());
    tests::RecordingProgram control_{root_.system32Dir() / "control.exe", temp_.path()};
};

TEST_F(StartProcessTest, StartsTheSystemProgramWithoutWaitingAndReapsIt) {
    // A descriptor we leave open to children, and a blocked signal, as the desktop program has.
    const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 57);
    sigset_t stop, previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stop, &previous);
    auto pid = platform::startProcess(root_, std::string("\"") + std::string(platform::kSystemFolder) +
                                                 "\\control.exe\" bthprops.cpl");
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(leaked);
    ASSERT_TRUE(pid) << pid.error().message();

    const auto start = control_.waitForStart();
    ASSERT_TRUE(start);
    EXPECT_FALSE(control_.ended());  // we are here while it waits to be released
    EXPECT_EQ(start->pid, *pid);
    EXPECT_EQ(start->arguments, std::vector<std::string>{"bthprops.cpl"});
    EXPECT_EQ(std::count(start->descriptors.begin(), start->descriptors.end(), "57"), 0);
    EXPECT_EQ(start->standard_input, "/dev/null");
    EXPECT_EQ(start->blocked_signals, "0000000000000000");
    EXPECT_TRUE(start->own_session);

    ASSERT_TRUE(control_.release());
    EXPECT_TRUE(tests::eventually([&] { return control_.ended(); }));
    // An ended child nobody reaped would stay in the process table as a zombie.
    EXPECT_TRUE(tests::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(*pid)); }));
}

TEST_F(StartProcessTest, FindsProgramsOnlyInTheRootsWindowsFolderOrByNativePath) {
    struct Case {
        std::string line;
        bool starts;
    };
    const auto native = (root_.system32Dir() / "control.exe").string();
    const Case cases[] = {
        {"control a", true},  // a bare name: the System folder, .exe added
        {"c:\\windows\\System32\\control.exe a", true},
        {"\"" + native + "\" a", true},
        {"C:\\Windows\\System32\\..\\..\\..\\root\\Windows\\System32\\control.exe a", false},
        {"D:\\Tools\\control.exe a", false},
        {"System32\\control.exe a", false},
        {"sh -c true", false},  // never from PATH
        {"missing.exe", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto pid = platform::startProcess(root_, c.line);
        EXPECT_EQ(pid.hasValue(), c.starts);
        if (!pid) continue;
        const auto start = control_.waitForStart();
        ASSERT_TRUE(start);
        EXPECT_EQ(start->arguments, std::vector<std::string>{"a"});
        ASSERT_TRUE(control_.release());
        ASSERT_TRUE(tests::eventually([&] { return control_.ended(); }));
        std::filesystem::remove(temp_.path() / "started");
        std::filesystem::remove(temp_.path() / "ended");
    }
}

}  // namespace
