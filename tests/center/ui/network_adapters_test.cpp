#include "center/ui/network_adapters.hpp"

#include "platform/sim/fake_net_info.hpp"
#include "tests/center/ui/scripted_adapter.hpp"

#include <gtest/gtest.h>

namespace {

using Velmar::Center::EnumerateNetworkAdapters;
using platform::IfType;

using center_ui_tests::scriptedAdapter;

// A scripted adapter table: the wired adapter (up), the Wi-Fi one (down), a Bluetooth network
// adapter (up), a lower-case "bluetooth" Wi-Fi adapter (up), the loopback (up).
class NetworkAdaptersTest : public ::testing::Test {
protected:
    void SetUp() override {
        net_.setAdapters({wired_, wifi_down_, scriptedAdapter(IfType::ethernet, 3, "Bluetooth Device (Personal Area Network)", true),
                          lower_case_, scriptedAdapter(IfType::loopback, 1, "Loopback", true)});
    }

    platform::NetAdapter wired_ = scriptedAdapter(IfType::ethernet, 2, "Intel Ethernet", true);
    platform::NetAdapter wifi_down_ = scriptedAdapter(IfType::ieee80211, 4, "Wireless LAN", false);
    platform::NetAdapter lower_case_ = scriptedAdapter(IfType::ieee80211, 5, "usb bluetooth-free Wi-Fi", true);
    platform::sim::FakeNetInfo net_;
};

TEST_F(NetworkAdaptersTest, ListsTheLinkAdaptersAndTheConfiguredOneEvenWhenDown) {
    struct Case {
        const char* name;
        std::uint64_t current;
        std::map<std::uint64_t, std::wstring> listed;
    };
    const std::map<std::uint64_t, std::wstring> up{{wired_.luid, L"Intel Ethernet"}, {lower_case_.luid, L"usb bluetooth-free Wi-Fi"}};
    auto with_wifi = up;
    with_wifi[wifi_down_.luid] = L"Wireless LAN";
    const Case cases[] = {
        {"no adapter configured", 0, up},
        {"a configured adapter that is up", wired_.luid, up},
        {"a configured adapter that is down", wifi_down_.luid, with_wifi},
        {"a configured Bluetooth adapter is never offered", platform::makeLuid(IfType::ethernet, 3), up},
        {"a configured adapter that is gone", platform::makeLuid(IfType::ethernet, 9), up},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::uint64_t, std::wstring> listed;
        EXPECT_TRUE(EnumerateNetworkAdapters(net_, c.current, listed));
        EXPECT_EQ(listed, c.listed);
    }
}

TEST_F(NetworkAdaptersTest, AFailedListingListsNothing) {
    net_.failListing(true);
    std::map<std::uint64_t, std::wstring> listed;
    EXPECT_FALSE(EnumerateNetworkAdapters(net_, wired_.luid, listed));
    EXPECT_TRUE(listed.empty());
}

}  // namespace
