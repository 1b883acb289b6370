#include "core/filter_driver_codes.hpp"
#include "platform/desktop.hpp"
#include "platform/device.hpp"
#include "platform/firewall.hpp"
#include "platform/registry.hpp"
#include "platform/system_volume.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <fstream>
#include <iterator>

namespace {

// velmar-sim in its own process drives the stand-ins of this (engine-like) process.
class E2EVelmarSim : public ::testing::Test {
protected:
    E2EVelmarSim()
        : root_(temp_.path() / "root"),
          backend_(platform::sim::DriverBackend::create(root_).value()),
          desktop_(platform::sim::VirtualDesktop::create(root_).value()) {}

    // Runs velmar-sim with the words; returns its exit code and leaves its output in output_.
    int sim(const std::vector<std::string>& words) {
        std::vector<std::string> args{"--root", root_.dir().string()};
        args.insert(args.end(), words.begin(), words.end());
        const auto log = temp_.path() / ("out" + std::to_string(++runs_));
        tests::ChildProcess child(tests::builtProgram("velmar-sim"), args, {}, log);
        const auto code = child.waitFor(std::chrono::seconds(20));
        std::ifstream in(log);
        output_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return code.value_or(-1);
    }

    tests::TempDir temp_;
    platform::Root root_;
    std::unique_ptr<platform::sim::DriverBackend> backend_;
    std::shared_ptr<platform::Desktop> desktop_;
    std::string output_;
    int runs_ = 0;
};

TEST_F(E2EVelmarSim, FeedsKeysAndShowsInjectedRecordsWithTags) {
    asio::io_context io;
    auto device = *platform::Device::open(std::string(core::kKbFilterDevicePath), io.get_executor());
    const std::uint8_t on = 1;
    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_SET_CAPTURE, core::ByteView(&on, 1)));

    ASSERT_EQ(sim({"kbd", "feed", "1d", "up", "e0"}), 0) << output_;
    std::array<std::uint8_t, 12> buffer{};
    ASSERT_TRUE(device->ioctl(core::IOCTL_KBFILTER_READ, {}, buffer));
    const auto record = *core::parseKeyboardInputData(buffer);
    EXPECT_EQ(record.make_code, 0x1D);
    EXPECT_EQ(record.flags, core::KEYBOARD_INPUT_DATA::KEY_BREAK | core::KEYBOARD_INPUT_DATA::KEY_E0);

    const std::vector<core::KEYBOARD_INPUT_DATA> shift{{0, 0x2A, 0, 0, core::INJECTED_KEY_TAG}};
    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_INJECT, core::serialize(shift)));
    ASSERT_EQ(sim({"kbd", "injected"}), 0) << output_;
    EXPECT_EQ(output_, "unit=0x0000 make=0x2a flags=0x0 reserved=0 extra=0x44effeeb\n");

    ASSERT_EQ(sim({"kbd", "state"}), 0);
    EXPECT_NE(output_.find("capture=1\n"), std::string::npos) << output_;
}

TEST_F(E2EVelmarSim, ScriptsFailuresAndReportsErrors) {
    ASSERT_EQ(sim({"mouse", "fail", "1"}), 0) << output_;
    asio::io_context io;
    auto device = *platform::Device::open(std::string(core::kMouFilterDevicePath), io.get_executor());
    EXPECT_FALSE(device->control(core::IOCTL_MOUFILTER_CAPTURE_STARTED));
    EXPECT_TRUE(device->control(core::IOCTL_MOUFILTER_CAPTURE_STARTED));

    EXPECT_EQ(sim({"kbd", "event", "hotkey"}), 1) << "no events were handed over";
    EXPECT_NE(output_.find("no events handed over"), std::string::npos) << output_;
    EXPECT_EQ(sim({"hid", "1", "connect", "112233445566"}), 1) << "member 1 does not listen";
    EXPECT_EQ(sim({"usb", "state"}), 0);
    EXPECT_NE(output_.find("pairing=none"), std::string::npos) << output_;
}

TEST_F(E2EVelmarSim, ASecondInstanceOnTheSameRootIsRefused) {
    auto second = platform::sim::DriverBackend::create(root_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::address_in_use);
    ASSERT_EQ(sim({"kbd", "state"}), 0) << "the first instance still serves";
}

TEST_F(E2EVelmarSim, WithoutARunningInstanceItFails) {
    backend_.reset();
    EXPECT_EQ(sim({"kbd", "state"}), 1);
    EXPECT_NE(output_.find("is the instance running?"), std::string::npos) << output_;
}

TEST_F(E2EVelmarSim, SwitchesTheSecureDesktopAndShowsInjectedInput) {
    ASSERT_EQ(sim({"desktop", "secure", "on"}), 0) << output_;
    EXPECT_EQ(desktop_->inputDesktopName(), "Winlogon");
    ASSERT_EQ(sim({"desktop", "secure", "off"}), 0) << output_;
    EXPECT_EQ(desktop_->inputDesktopName(), "Default");

    platform::MouseInput click;
    click.flags = platform::MouseInput::MOUSEEVENTF_LEFTUP;
    click.extra_information = core::INJECTED_INPUT_TAG;
    const platform::Input input = click;
    desktop_->sendInput({&input, 1});
    ASSERT_EQ(sim({"desktop", "injected"}), 0) << output_;
    EXPECT_EQ(output_, "mouse dx=0 dy=0 data=0x0 flags=0x0004 extra=0x34efbeef cursor=960,540\n");
}

TEST_F(E2EVelmarSim, PairingFromOutsideFiresTheRegistryWatchOfTheStack) {
    auto bluetooth = platform::sim::SimulatedBluetooth::create(root_);
    ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0) << output_;
    ASSERT_EQ(bluetooth->radios().size(), 1u);

    platform::Registry registry(root_.registryDir());
    auto keys = registry.create(platform::Registry::Hive::localMachine,
                                "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Keys");
    ASSERT_TRUE(keys);
    auto event = platform::Event::create(platform::Event::Reset::manual, false);
    auto watch = keys->notify(true, event);
    ASSERT_TRUE(watch);
    ASSERT_EQ(sim({"bt", "pair", "A10203040506", "Tablet", "--service", "{42FAF9CF-61E5-44C1-A345-566A8CE2376D}"}), 0)
        << output_;
    EXPECT_TRUE(event->waitFor(std::chrono::seconds(10)));
    const core::RadioAddress tablet{0x06, 0x05, 0x04, 0x03, 0x02, 0xA1};
    EXPECT_TRUE(bluetooth->sdpHasClass(tablet, "{42FAF9CF-61E5-44C1-A345-566A8CE2376D}"));
    EXPECT_EQ(bluetooth->deviceInfo(tablet)->name, "Tablet");

    ASSERT_EQ(sim({"bt", "unpair", "A10203040506"}), 0) << output_;
    EXPECT_FALSE(bluetooth->deviceInfo(tablet));
    EXPECT_EQ(sim({"bt", "unpair", "A10203040506"}), 1);
}

TEST_F(E2EVelmarSim, ScriptsTheRadiosSwitchAndADevicesServicesAndListsTheRecords) {
    auto bluetooth = platform::sim::SimulatedBluetooth::create(root_);
    const core::RadioAddress tablet{0x06, 0x05, 0x04, 0x03, 0x02, 0xA1};
    const std::string hid = "{00001124-0000-1000-8000-00805F9B34FB}";
    ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0) << output_;
    ASSERT_EQ(sim({"bt", "connectable", "on"}), 0) << output_;
    EXPECT_TRUE(bluetooth->connectable());
    ASSERT_EQ(sim({"bt", "pair", "A10203040506", "Tablet"}), 0) << output_;
    ASSERT_EQ(sim({"bt", "services", "A10203040506", hid}), 0) << output_;
    EXPECT_TRUE(bluetooth->sdpHasClass(tablet, hid, true));
    EXPECT_EQ(sim({"bt", "services", "B10203040506"}), 1);

    ASSERT_TRUE(bluetooth->registerService({"{42FAF9CF-61E5-44C1-A345-566A8CE2376D}", "DESK Velmar RFCOMM Server",
                                            "Velmar RFCOMM service", bluetooth->radios().front().address, 3}));
    ASSERT_EQ(sim({"bt", "list"}), 0) << output_;
    EXPECT_EQ(output_,
              "radio 112233445566 class=0x1C010C discoverable=0 connectable=1 VELMAR-SIM\n"
              "device A10203040506 class=0x5A020C connected=0 Tablet " + hid + "\n"
              "record 112233445566 channel=3 {42FAF9CF-61E5-44C1-A345-566A8CE2376D} DESK Velmar RFCOMM Server\n");
}

TEST_F(E2EVelmarSim, ListsTheFirewallRulesOfTheInstance) {
    platform::FirewallRule rule;
    rule.name = "Velmar (Dorvex)";
    rule.protocol = platform::FirewallRule::Protocol::tcp;
    rule.local_ports = "20119";
    rule.remote_addresses = "10.0.0.2";
    ASSERT_TRUE(platform::Firewall::create(root_)->add(rule));
    ASSERT_EQ(sim({"firewall", "list"}), 0) << output_;
    EXPECT_EQ(output_, "Velmar (Dorvex) | in allow TCP ports=20119 remote=10.0.0.2 program=any enabled\n");
}

TEST_F(E2EVelmarSim, ShowsAndSetsTheMasterVolume) {
    ASSERT_TRUE(platform::SystemVolume(root_).set(35));
    ASSERT_EQ(sim({"volume"}), 0) << output_;
    EXPECT_EQ(output_, "35\n");
    ASSERT_EQ(sim({"volume", "80"}), 0) << output_;
    EXPECT_EQ(*platform::SystemVolume(root_).get(), 80);
    for (const char* wrong : {"101", "-1", "loud"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(sim({"volume", wrong}), 2);
    }
    EXPECT_EQ(*platform::SystemVolume(root_).get(), 80);
}

// The session's clipboard between this process and velmar-sim: what one sets the other reads, a
// change reaches this process's listening window, and a hold keeps this process out.
int g_clipboard_updates = 0;

platform::ui::LResult clipboardListenerProc(platform::ui::Hwnd hwnd, platform::ui::UINT message,
                                            platform::ui::WParam wparam, platform::ui::LParam lparam) {
    if (message == platform::ui::WM_CLIPBOARDUPDATE) ++g_clipboard_updates;
    return platform::ui::system().defWindowProc(hwnd, message, wparam, lparam);
}

TEST_F(E2EVelmarSim, SharesTheSessionsClipboardWithThisProcess) {
    using platform::ui::Clipboard;
    auto windows = std::move(platform::ui::WindowSystem::create(platform::ui::WindowSystem::optionsFor(root_)).value());
    windows->registerClass({L"Listener", &clipboardListenerProc});
    const auto listener = windows->createWindowEx(0, L"Listener", L"", 0, 0, 0, 0, 0, {}, 0);
    ASSERT_TRUE(Clipboard::addListener(listener));
    g_clipboard_updates = 0;
    const auto pump = [&] {
        platform::ui::Msg msg;
        while (windows->peekMessage(msg)) windows->dispatchMessage(msg);
        return g_clipboard_updates > 0;
    };

    const auto html_file = temp_.path() / "fragment.html";
    std::ofstream(html_file) << "<b>x</b>";
    ASSERT_EQ(sim({"clipboard", "set", "--text", "a\r\nb", "--format", "HTML Format", html_file.string()}), 0) << output_;
    EXPECT_TRUE(tests::eventually(pump));
    EXPECT_EQ(Clipboard::text(), L"a\r\nb");
    ASSERT_TRUE(Clipboard::open(listener));
    const auto html = Clipboard::data(Clipboard::registerFormat(L"HTML Format"));
    Clipboard::close();
    EXPECT_EQ(html, core::Bytes({'<', 'b', '>', 'x', '<', '/', 'b', '>'}));

    ASSERT_TRUE(Clipboard::setText(L"z\u00e9"));
    ASSERT_EQ(sim({"clipboard", "get"}), 0) << output_;
    EXPECT_EQ(output_, "z\u00e9");
    ASSERT_EQ(sim({"clipboard", "formats"}), 0) << output_;
    EXPECT_EQ(output_, "13\t6\n");

    const auto hold_log = temp_.path() / "hold";
    tests::ChildProcess hold(tests::builtProgram("velmar-sim"), {"--root", root_.dir().string(), "clipboard", "hold", "300"},
                             {}, hold_log);
    ASSERT_TRUE(tests::eventually([&] {
        std::ifstream in(hold_log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == "held\n";
    }));
    EXPECT_FALSE(Clipboard::open(listener));
    EXPECT_EQ(hold.waitFor(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(Clipboard::open(listener));
    Clipboard::close();
}

}  // namespace
