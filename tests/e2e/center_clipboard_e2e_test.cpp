// The clipboard's rich text and file lists between X programs on a server PC and its client PC:
// two real VelmarUniverse programs linked over a veth pair, each having mounted the other's share,
// and the server's VelmarCenter on the test's X display, where xclip and the GTK peer program copy
// and paste. The test plays the client's desktop program: its pipe end and its hidden main window.
#include "core/data_frame.hpp"
#include "core/device.hpp"
#include "core/pipe_frame.hpp"
#include "platform/drive_labels.hpp"
#include "platform/drive_mounter.hpp"
#include "platform/registry.hpp"
#include "platform/sessions.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/html_clipboard.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/e2e/linked_pcs_center.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace server_center_clipboard {

using namespace std::chrono_literals;
using tests::builtProgram;
using tests::ChildProcess;
using tests::findOnPath;
using tests::PipeTestClient;

class ServerCenterClipboardE2E : public center_e2e::LinkedPcsWithCenterE2E {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LinkedPcsWithCenterE2E::SetUp());
        if (IsSkipped()) return;
        ASSERT_FALSE(findOnPath("xclip").empty()) << "xclip is not installed (scripts/deps.sh installs it)";

        // Every machine has a hosts file; the programs only edit the one below their root. The
        // client's console user is told by its pipe, the server's by its VelmarCenter.
        for (const auto* pc : {&server_, &client_}) {
            std::filesystem::create_directories(pc->root().hostsFile().parent_path());
            std::ofstream(pc->root().hostsFile(), std::ios::binary) << "127.0.0.1 localhost\r\n";
        }
        const auto session = platform::sessions::consoleSession();
        client_.send(core::PipeCommand::PIPE_CMD_SESSION_ID, 0,
                     {static_cast<std::uint8_t>(session), static_cast<std::uint8_t>(session >> 8),
                      static_cast<std::uint8_t>(session >> 16), static_cast<std::uint8_t>(session >> 24)});
        std::promise<void> ready;
        desktop_ = std::thread([this, &ready] { runClientDesktopWindow(ready); });
        ready.get_future().wait();

        // The server knows the client PC by a name.
        const platform::Registry registry(server_.root().registryDir());
        auto device = registry.create(platform::Registry::Hive::localMachine,
                                      "SYSTEM\\CurrentControlSet\\services\\VelmarServ\\Parameters\\Devices\\" +
                                          core::addressHex(seed_.client_radio, false));
        ASSERT_TRUE(device && device->setBinary("Name", core::Bytes{'D', 'e', 's', 'k', 0}));

        startCenterOn(server_);
        ASSERT_TRUE(tests::eventually([&] { return centerSeesClientLinked(); }, tests::kBuiltProgramLimit))
            << "the server's desktop program does not see the client linked";
        ASSERT_TRUE(mountsPeerShareAsZ(server_));
        ASSERT_TRUE(mountsPeerShareAsZ(client_));
    }
    void TearDown() override {
        if (desktop_.joinable()) {
            platform::ui::system().postMessage(window_, platform::ui::WM_QUIT, 0, 0);
            desktop_.join();
        }
        windows_.reset();
        LinkedPcsWithCenterE2E::TearDown();
    }

    // Whether the last state the server's desktop program logged for the client's slot has both
    // network channels.
    bool centerSeesClientLinked() const {
        const auto log = tests::readText(centerLog());
        const std::string line = "device state: slot " + std::to_string(seed_.slot) + " state ";
        const auto at = log.rfind(line);
        return at != std::string::npos && log.size() >= at + line.size() + 4 &&
               (std::stoul(log.substr(at + line.size(), 4), nullptr, 16) & kLinkedByNetwork) == kLinkedByNetwork;
    }
    static bool mountsPeerShareAsZ(const tests::UniversePc& pc) {
        const platform::DriveMounter drives({platform::DriveMounter::tableFile(pc.root().drivesDir()), pc.root().hostsFile(), {}});
        return tests::eventually([&] { return drives.remoteOf('Z').hasValue(); }, 30s);
    }

    // The client's hidden main window: it keeps the file-list records its engine program hands it.
    static platform::ui::LResult clientWindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::WParam wparam,
                                                  platform::ui::LParam lparam) {
        if (message == platform::ui::WM_COPYDATA) {
            constexpr std::uintptr_t kFileListRecord = 3;
            if (reinterpret_cast<const platform::ui::CopyDataStruct*>(lparam)->dwData == kFileListRecord) {
                const std::lock_guard lock(g_mutex);
                g_file_lists.push_back(platform::ui::copyOfCopyData(lparam));
            }
            return 1;
        }
        return platform::ui::system().defWindowProc(hwnd, message, wparam, lparam);
    }
    void runClientDesktopWindow(std::promise<void>& ready) {
        windows_ = std::move(platform::ui::WindowSystem::create(platform::ui::WindowSystem::optionsFor(client_.root())).value());
        windows_->registerClass({L"{FF3A0045-1FD5-4D45-8EAA-FE68E3F74B9C}", &clientWindowProc});
        window_ = windows_->createWindowEx(0, L"{FF3A0045-1FD5-4D45-8EAA-FE68E3F74B9C}", L"VelmarCenter", 0, 0, 0, 0, 0, {}, 0);
        ready.set_value();
        platform::ui::Msg msg;
        while (windows_->getMessage(msg) > 0) windows_->dispatchMessage(msg);
        windows_->destroyWindow(window_);
        const std::lock_guard lock(g_mutex);
        g_file_lists.clear();
    }
    // The paths of the first file-list record the client's desktop program got, once one came.
    static std::optional<std::vector<std::wstring>> firstClientFileList() {
        core::Bytes first;
        if (!tests::eventually(
                [&] {
                    const std::lock_guard lock(g_mutex);
                    if (g_file_lists.empty()) return false;
                    first = g_file_lists.front();
                    return true;
                },
                30s))
            return std::nullopt;
        auto files = platform::ui::readDropFiles(first);
        if (!files) return std::nullopt;
        return std::move(files->paths);
    }

    std::unique_ptr<platform::ui::WindowSystem> windows_;
    platform::ui::Hwnd window_;
    std::thread desktop_;
    static inline std::mutex g_mutex;
    static inline std::vector<core::Bytes> g_file_lists;
};

TEST_F(ServerCenterClipboardE2E, TheServersDriveOfTheClientIsLabelledWithTheClientsName) {
    const platform::DriveMounter drives(
        {platform::DriveMounter::tableFile(server_.root().drivesDir()), server_.root().hostsFile(), {}});
    const auto remote = drives.remoteOf('Z');
    ASSERT_TRUE(remote);
    const platform::Registry registry(server_.root().registryDir());
    const auto label = [&] {
        const auto key = registry.open(platform::Registry::Hive::currentUser, std::string(platform::DriveLabels::kMountPointsKey) +
                                                                                  "\\" + platform::DriveLabels::keyOf(*remote));
        return key ? key->getString("_LabelFromReg").value_or("") : std::string("(no key)");
    };
    EXPECT_TRUE(tests::eventually([&] { return label() == "Desk"; })) << label();
}

TEST_F(ServerCenterClipboardE2E, HtmlCopiedInAnXProgramReachesTheClientsClipboardAsHtmlFormat) {
    const auto page = server_.root().dir() / "copied.html";
    std::ofstream(page, std::ios::binary) << "<b>x</b>";
    ASSERT_EQ(runOnCenterPc(findOnPath("xclip"), {"-selection", "clipboard", "-t", "text/html", "-i", page.string()}), 0) << output_;

    const core::Bytes expected = platform::ui::htmlFormatBlock("<b>x</b>");
    const auto log = client_.root().dir() / "clipboard.log";
    EXPECT_TRUE(tests::eventually(
        [&] {
            std::filesystem::remove(log);
            ChildProcess get(builtProgram("velmar-sim"), {"--root", client_.root().dir().string(), "clipboard", "get", "HTML Format"},
                             {}, log);
            return get.waitFor(tests::kBuiltProgramLimit) == 0 && tests::readText(log) == std::string(expected.begin(), expected.end());
        },
        tests::kBuiltProgramLimit))
        << tests::readText(log);
}

TEST_F(ServerCenterClipboardE2E, FilesCopiedFromASharedFolderInAnXProgramReachTheClientOnItsDriveOfTheServer) {
    // The user's profile is one of the folders the server's desktop program shares from the start.
    const auto profile = server_.root().userProfile();
    ASSERT_TRUE(profile);
    std::filesystem::create_directories(*profile);
    const auto file = *profile / "report.txt";
    std::ofstream(file) << "r";
    const auto peer_log = server_.root().dir() / "peer.log";
    ChildProcess peer(builtProgram("velmar_ui_x_drag_peer"), {"copy", "40", "40", "file://" + file.string()},
                      {tests::XServer::shared().env()}, peer_log);
    ASSERT_TRUE(tests::eventually([&] { return tests::readText(peer_log).find("copied") != std::string::npos; },
                                  tests::kBuiltProgramLimit))
        << tests::readText(peer_log);

    // The server's desktop program marked the list as lying in a shared folder: the server's
    // engine program gave it its share's path, which the client opens on its drive of the server.
    std::wstring expected = L"Z:\\root\\C";
    for (const char c : file.string()) expected.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    EXPECT_EQ(firstClientFileList(), std::vector<std::wstring>{expected});
    peer.signal(SIGTERM);
}

TEST_F(ServerCenterClipboardE2E, AClientsFileListIsWhatXProgramsPasteOnTheServer) {
    // The client's desktop program offers files; asked for them, it gives a file of its shared folder.
    client_.send(core::PipeCommand::PIPE_CMD_CLIPBOARD_FILES_OFFER, 0);
    std::uint8_t index = 0;
    ASSERT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_CLIPBOARD_FILES_REQUEST, [&](const PipeTestClient::Frame& frame) {
        index = frame.parameter;
        return true;
    }));
    platform::ui::DropFiles files;
    files.pt = {0, index};
    files.paths = {L"D:\\Users\\Me\\a.txt"};
    client_.send(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, core::DATA_MSG_FILE_LIST, platform::ui::writeDropFiles(files));

    // The server opens it on its drive of the client, Z:, whose folder lies in its root's drives.
    const std::string expected =
        "file://" + std::filesystem::absolute(server_.root().drivesDir()).string() + "/Z/root/D/Users/Me/a.txt\r\n";
    EXPECT_TRUE(tests::eventually(
        [&] {
            return runOnCenterPc(findOnPath("xclip"), {"-o", "-selection", "clipboard", "-t", "text/uri-list"}) == 0 &&
                   output_ == expected;
        },
        tests::kBuiltProgramLimit))
        << output_;
}

}  // namespace server_center_clipboard
