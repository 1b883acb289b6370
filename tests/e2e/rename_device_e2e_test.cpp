// The desktop program's core engine renames a paired device beside the real VelmarUniverse: the
// engine program keeps the new name in its registry value, and that name wins every later lookup
// even when the Bluetooth stack lists the device under another one again.
#include "platform/event.hpp"
#include "tests/center/core/center_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using platform::Event;
using tests::builtProgram;
using tests::ChildProcess;

class RenameDeviceE2E : public center_tests::CenterFixture {
protected:
    std::vector<std::string> env() const { return {"VELMAR_ROOT=" + temp_.path().string(), "VELMAR_LOG=info"}; }
    int sim(const std::vector<std::string>& args) {
        ChildProcess tool(builtProgram("velmar-sim"), args, env(), temp_.path() / "sim.log");
        return tool.waitFor(std::chrono::seconds(10)).value_or(-100);
    }
    std::shared_ptr<Event> hold(const std::string& name) {
        return *Event::createNamed(temp_.path() / "run" / "events", name, Event::Reset::manual, false, Event::Access::owner);
    }
};

TEST_F(RenameDeviceE2E, RenamedNameReachesTheEngineProgramsKeyAndWinsLaterLookups) {
    const core::RadioAddress tablet{0x06, 0x05, 0x04, 0x03, 0x02, 0xA1};
    const core::RadioAddress nowhere{0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};
    setMode(1);
    addSlot(0, 1, tablet);
    addSlot(1, 0, nowhere);
    ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0);
    ASSERT_EQ(sim({"bt", "pair", "A10203040506", "Tablet"}), 0);

    auto exit_event = hold("E");
    auto control = hold("C-1");
    auto twin = hold("C+1");
    ChildProcess engine(builtProgram("VelmarUniverse"), {"-x", "E", "-c", "C-1", "-p", "hp"}, env(),
                        temp_.path() / "universe.log");
    createWindow();
    ASSERT_TRUE(pumpUntil([&] { return engine_->linkConnected(); }));
    EXPECT_EQ(engine_->configImage().devices[0].display_name, L"Tablet");
    EXPECT_EQ(engine_->configImage().devices[1].display_name, L"00:1a:7d:da:71:13");

    ASSERT_TRUE(engine_->RenameClientDevice(0, L"Caf\u00E9 tablet"));
    const std::string utf8 = "Caf\xC3\xA9 tablet";
    core::Bytes expected(utf8.begin(), utf8.end());
    expected.push_back(0);
    const platform::Registry registry(root_.registryDir());
    EXPECT_TRUE(tests::eventually([&] {
        auto key = registry.open(platform::Registry::Hive::localMachine,
                                 "SYSTEM\\CurrentControlSet\\services\\VelmarServ\\Parameters\\Devices\\a10203040506");
        return key && key->getBinary("Name") == expected;
    }));

    ASSERT_EQ(sim({"bt", "pair", "A10203040506", "Tablet again"}), 0);
    EXPECT_EQ(engine_->GetClientDeviceName(tablet), L"Caf\u00E9 tablet");

    exit_event->set();
    EXPECT_EQ(engine.waitFor(std::chrono::seconds(10)), 0);
}

}  // namespace
