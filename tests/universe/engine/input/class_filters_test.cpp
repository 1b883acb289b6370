#include "universe/engine/input/class_filters.hpp"

#include "tests/support/temp_dir.hpp"
#include "tests/universe/engine/running_server_engine.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

// Its own namespace: the test program is built as one unit with its neighbours.
namespace class_filters_test {
namespace {

using Velmar::Kvm::ClassFilter;
using Velmar::Kvm::kClassFilters;
using List = std::vector<std::string>;

const ClassFilter& kUsb = kClassFilters[0];
const ClassFilter& kKeyboard = kClassFilters[1];
const ClassFilter& kMouse = kClassFilters[2];

// A root with the three class keys; the filters' images and services as each test puts them.
class ClassFiltersTest : public ::testing::Test {
protected:
    ClassFiltersTest() {
        for (const auto& filter : kClassFilters)
            EXPECT_TRUE(registry_.create(platform::Registry::Hive::localMachine, Velmar::Kvm::ClassKeyPath(filter)));
    }

    platform::Registry::Key key(const ClassFilter& filter) const {
        return registry_.open(platform::Registry::Hive::localMachine, Velmar::Kvm::ClassKeyPath(filter)).value();
    }
    void setList(const ClassFilter& filter, const std::optional<List>& list) const {
        if (list) ASSERT_TRUE(key(filter).setMultiString("UpperFilters", *list));
        else (void)key(filter).deleteValue("UpperFilters");
    }
    std::optional<List> list(const ClassFilter& filter) const { return Velmar::Kvm::ReadUpperFilters(key(filter)); }
    void putImage(const ClassFilter& filter) const {
        std::filesystem::create_directories(root_.system32Dir() / "drivers");
        std::ofstream(root_.system32Dir() / "drivers" / (std::string(filter.service) + ".sys")) << "image";
    }
    void install(const ClassFilter& filter) {
        ASSERT_TRUE(services_.install(filter.service, {platform::Services::State::running,
                                                       platform::Services::StartType::automatic}));
    }

    tests::TempDir temp_;
    platform::Root root_{temp_.path()};
    platform::Registry registry_{root_.registryDir()};
    platform::Services services_{root_};
    Velmar::Kvm::DriverInstallState state_;
};

TEST_F(ClassFiltersTest, TheCheckPutsAnExistingFilterFirstOnceAndReportsWhatIsMissing) {
    struct Case {
        const char* name;
        const ClassFilter& filter;
        std::optional<List> before;
        bool image;
        bool installed;
        std::optional<List> after;
        std::optional<std::uint8_t> problem;
    };
    const Case cases[] = {
        {"filter after the class driver", kKeyboard, List{"kbdclass", "DrqKbdFilt"}, true, true,
         List{"DrqKbdFilt", "kbdclass"}, std::nullopt},
        {"already first", kKeyboard, List{"DrqKbdFilt", "kbdclass"}, true, true, List{"DrqKbdFilt", "kbdclass"},
         std::nullopt},
        {"in another case, twice", kMouse, List{"mouclass", "drqmoufilt", "DRQMOUFILT"}, true, true,
         List{"DrqMouFilt", "mouclass"}, std::nullopt},
        {"no value", kUsb, std::nullopt, true, true, List{"DrqUsbFilt"}, std::nullopt},
        {"image missing: the list is left alone", kKeyboard, List{"DrqKbdFilt", "kbdclass"}, false, true,
         List{"DrqKbdFilt", "kbdclass"}, std::uint8_t{1}},
        {"service not installed: still first", kKeyboard, List{"kbdclass"}, true, false,
         List{"DrqKbdFilt", "kbdclass"}, std::uint8_t{0}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a root of its own.
        root_ = platform::Root(temp_.path() / std::to_string(++n));
        registry_ = platform::Registry(root_.registryDir());
        services_ = platform::Services(root_);
        ASSERT_TRUE(registry_.create(platform::Registry::Hive::localMachine, Velmar::Kvm::ClassKeyPath(c.filter)));
        setList(c.filter, c.before);
        if (c.image) putImage(c.filter);
        if (c.installed) install(c.filter);
        state_ = {};
        EXPECT_EQ(Velmar::Kvm::CheckFilterDrivers(registry_, root_, &services_, c.filter, state_), c.problem);
        EXPECT_EQ(list(c.filter), c.after);
        EXPECT_EQ(state_.settings_repaired, c.installed ? 0 : c.filter.bit);
    }
}

TEST_F(ClassFiltersTest, AListLongerThanAReadBufferKeepsEveryEntryThroughARepair) {
    List before;
    for (int i = 0; i < 40; ++i) before.push_back(fmt::format("VendorKeyboardFilter{:02}", i));
    before.push_back("kbdclass");
    before.push_back("DrqKbdFilt");
    setList(kKeyboard, before);
    putImage(kKeyboard);
    install(kKeyboard);
    EXPECT_EQ(Velmar::Kvm::CheckFilterDrivers(registry_, root_, &services_, kKeyboard, state_), std::nullopt);
    List after{"DrqKbdFilt"};
    after.insert(after.end(), before.begin(), before.end() - 1);
    EXPECT_EQ(list(kKeyboard), after);
}

TEST_F(ClassFiltersTest, AMissingImageLeavesItsClassListWithTheClassDriverKept) {
    setList(kUsb, List{"DrqUsbFilt"});
    setList(kKeyboard, List{"DrqKbdFilt"});
    setList(kMouse, List{"DrqMouFilt", "mouclass"});
    putImage(kMouse);
    for (const auto& filter : kClassFilters) install(filter);
    EXPECT_TRUE(Velmar::Kvm::CheckDriverFiles(registry_, root_, &services_, state_).empty());
    EXPECT_EQ(list(kUsb), std::nullopt);
    EXPECT_EQ(list(kKeyboard), List{"kbdclass"});
    EXPECT_EQ(list(kMouse), (List{"DrqMouFilt", "mouclass"}));
    EXPECT_EQ(state_.files_missing, 0x03);
    // The class check that the change sets off reports the missing image and leaves the list.
    EXPECT_EQ(Velmar::Kvm::CheckFilterDrivers(registry_, root_, &services_, kKeyboard, state_), std::uint8_t{1});
    EXPECT_EQ(list(kKeyboard), List{"kbdclass"});
}

// The driver-state watch of a running server engine, with real change notifications.
class DriverStateWatchTest : public ::testing::Test {
protected:
    DriverStateWatchTest() {
        const platform::Registry registry(server_.root.registryDir());
        for (const auto& filter : kClassFilters) {
            std::filesystem::create_directories(server_.root.system32Dir() / "drivers");
            std::ofstream(image(filter)) << "image";
            EXPECT_TRUE(server_.services.install(filter.service, {platform::Services::State::running,
                                                                 platform::Services::StartType::automatic}));
            auto key = registry.create(platform::Registry::Hive::localMachine, Velmar::Kvm::ClassKeyPath(filter));
            EXPECT_TRUE(key && key->setMultiString("UpperFilters", {filter.class_driver ? filter.class_driver : "usbhub",
                                                                    filter.service}));
        }
    }
    ~DriverStateWatchTest() override { server_.stop(); }

    std::filesystem::path image(const ClassFilter& filter) const {
        return server_.root.system32Dir() / "drivers" / (std::string(filter.service) + ".sys");
    }
    std::optional<List> list(const ClassFilter& filter) const {
        const platform::Registry registry(server_.root.registryDir());
        return Velmar::Kvm::ReadUpperFilters(
            registry.open(platform::Registry::Hive::localMachine, Velmar::Kvm::ClassKeyPath(filter)).value());
    }

    tests::RunningServerEngine server_;
};

TEST_F(DriverStateWatchTest, ListsAreRepairedQuietlyAndAnImageGoneIsReported) {
    server_.start();
    auto desktop = tests::PipeTestClient::connect(server_.root, Velmar::Host::ServicePipeServer::pipeName(1));
    ASSERT_TRUE(desktop);
    desktop->sendHello(core::PIPE_ID_VALUE);
    for (;;) {
        const auto frame = desktop->receive();
        ASSERT_TRUE(frame);
        EXPECT_NE(frame->code, core::PipeEvent::PIPE_EVT_INSTALL_PROBLEM);
        if (frame->code == core::PipeEvent::PIPE_EVT_TARGET_CHANGED) break;
    }
    EXPECT_EQ(list(kKeyboard), (List{"DrqKbdFilt", "kbdclass"}));
    EXPECT_EQ(list(kMouse), (List{"DrqMouFilt", "mouclass"}));
    EXPECT_EQ(list(kUsb), (List{"DrqUsbFilt", "usbhub"}));

    std::filesystem::remove(image(kKeyboard));
    const auto problem = tests::nextEvent(*desktop, core::PipeEvent::PIPE_EVT_INSTALL_PROBLEM);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->parameter, 1);
    EXPECT_TRUE(tests::eventually([&] { return list(kKeyboard) == List{"kbdclass"}; }));
    EXPECT_EQ(list(kMouse), (List{"DrqMouFilt", "mouclass"}));
}

}  // namespace
}  // namespace class_filters_test
