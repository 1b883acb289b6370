// The launcher installs the desktop program's Korean language pack beside it only for a Korean
// user or when asked, as that language's installer would, and the program then speaks Korean.
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

namespace {

using tests::builtProgram;
using tests::ChildProcess;

TEST(LauncherLanguage, InstallsTheKoreanPackOnlyForAKoreanUserOrWhenAsked) {
    // A build folder of its own (bin/ and languages/), so the shared one keeps its English programs.
    tests::TempDir temp;
    const auto bin = temp.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(temp.path() / "languages");
    for (const char* name : {"velmar-launch", "VelmarUniverse", "VelmarCenter", "VelmarCenter.pack", "VelmarCenterRes.pack"})
        std::filesystem::create_hard_link(builtProgram(name), bin / name);
    std::filesystem::create_hard_link(tests::builtLanguagePack("VelmarCenterKO.pack"),
                                      temp.path() / "languages" / "VelmarCenterKO.pack");

    struct Case {
        std::vector<std::string> args;
        std::string lc_all, lang;
        std::string language;
    };
    const Case cases[] = {
        {{"--center"}, "", "en_GB.UTF-8", "en"},
        {{"--center"}, "", "ko_KR.UTF-8", "ko"},
        {{"--center"}, "en_US.UTF-8", "ko_KR.UTF-8", "en"},  // LC_ALL wins, and the earlier pack goes
        {{"--center", "--language", "ko"}, "C", "C", "ko"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang + " " + c.lc_all + " " + std::to_string(c.args.size()));
        const auto log = temp.path() / ("launcher-" + std::to_string(++run) + ".log");
        ChildProcess launcher(bin / "velmar-launch", c.args,
                              {"VELMAR_ROOT=" + (temp.path() / ("root-" + std::to_string(run))).string(), "VELMAR_LOG=info",
                               "DISPLAY=", "LC_ALL=" + c.lc_all, "LC_MESSAGES=", "LANG=" + c.lang},
                              log);
        // The program has started once it says so; its language it says before.
        std::string text;
        EXPECT_TRUE(tests::eventually([&] {
            std::ifstream in(log);
            text.assign(std::istreambuf_iterator<char>(in), {});
            return text.find("[app] started") != std::string::npos;
        })) << text;
        EXPECT_NE(text.find("language " + c.language), std::string::npos) << text;
        EXPECT_EQ(std::filesystem::exists(bin / "VelmarCenterKO.pack"), c.language == "ko");
        launcher.signal(SIGINT);
        EXPECT_EQ(launcher.waitFor(std::chrono::seconds(20)), 0) << std::ifstream(log).rdbuf();
    }
}

}  // namespace
