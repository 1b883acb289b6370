#include "platform/neighbour_table.hpp"
#include "platform/net_info.hpp"
#include "platform/process.hpp"
#include "platform/sim/fake_neighbour_table.hpp"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::MacAddress;

const MacAddress kPeerMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const MacAddress kOtherMac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

bool run(std::vector<std::string> args) {
    platform::ProcessOptions options;
    options.timeout = 10s;
    const auto outcome = platform::runProcess(args, options);
    return outcome && outcome->exit_code == 0;
}

std::string macText(const MacAddress& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// One backend with a way to put an entry into its table; both keep the same contract.
struct Backend {
    std::string name;
    // Runs the test body where the backend's table can be changed (a network namespace of its own
    // for the system's table); false when that is not possible here.
    std::function<bool(const std::function<void(platform::NeighbourTable&, std::uint64_t luid,
                                                 const std::function<void(const std::string&, const MacAddress&)>&)>&)>
        with_table;
};

Backend systemBackend() {
    return {"System", [](const auto& body) {
                bool isolated = false;
                std::thread worker([&] {
                    if (unshare(CLONE_NEWNET) != 0) return;
                    if (!run({"ip", "link", "add", "d0", "type", "veth", "peer", "name", "d1"}) ||
                        !run({"ip", "link", "set", "d0", "up"}) || !run({"ip", "link", "set", "d1", "up"}))
                        return;
                    isolated = true;
                    auto table = platform::makeSystemNeighbourTable();
                    const auto luid = platform::makeLuid(platform::IfType::ethernet, if_nametoindex("d0"));
                    body(*table, luid, [](const std::string& address, const MacAddress& mac) {
                        ASSERT_TRUE(run({"ip", "neigh", "add", address, "lladdr", macText(mac), "dev", "d0", "nud",
                                         "permanent"}));
                    });
                });
                worker.join();
                return isolated;
            }};
}

Backend fakeBackend() {
    return {"Fake", [](const auto& body) {
                platform::sim::FakeNeighbourTable table;
                const auto luid = platform::makeLuid(platform::IfType::ethernet, 4);
                body(table, luid, [&](const std::string& address, const MacAddress& mac) {
                    table.setEntry(asio::ip::make_address(address), luid, mac);
                });
                return true;
            }};
}

void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

class NeighbourTableContract : public testing::TestWithParam<Backend> {};

TEST_P(NeighbourTableContract, FindsEachFamilysEntryOnItsAdapterOnly) {
    const bool ran = GetParam().with_table([](platform::NeighbourTable& table, std::uint64_t luid, const auto& add) {
        add("10.9.0.2", kPeerMac);
        add("10.9.0.3", kOtherMac);
        add("fe80::2", kOtherMac);
        struct Case {
            const char* address;
            std::uint64_t luid;
            std::optional<MacAddress> mac;
        };
        const std::uint64_t other_adapter = platform::makeLuid(platform::IfType::ethernet, 999);
        for (const Case& c : {Case{"10.9.0.2", luid, kPeerMac}, Case{"10.9.0.3", luid, kOtherMac},
                              Case{"fe80::2", luid, kOtherMac}, Case{"10.9.0.4", luid, std::nullopt},
                              Case{"10.9.0.2", other_adapter, std::nullopt}}) {
            SCOPED_TRACE(std::string(c.address) + (c.luid == luid ? " on its adapter" : " on another adapter"));
            const auto found = table.lookup(asio::ip::make_address(c.address), c.luid);
            ASSERT_EQ(found.hasValue(), c.mac.has_value());
            if (c.mac) {
                EXPECT_EQ(*found, *c.mac);
            }
        }
    });
    if (!ran) GTEST_SKIP() << "no permission for a network namespace with a veth pair";
}

TEST_P(NeighbourTableContract, AddressBeingProbedIsNotFoundBeforeItsPeerAnswers) {
    const bool ran = GetParam().with_table([](platform::NeighbourTable& table, std::uint64_t luid, const auto& add) {
        add("10.9.0.2", kPeerMac);
        table.probe(asio::ip::make_address("10.9.0.7"), luid);
        EXPECT_FALSE(table.lookup(asio::ip::make_address("10.9.0.7"), luid));
        EXPECT_TRUE(table.lookup(asio::ip::make_address("10.9.0.2"), luid));
    });
    if (!ran) GTEST_SKIP() << "no permission for a network namespace with a veth pair";
}

INSTANTIATE_TEST_SUITE_P(Backends, NeighbourTableContract, testing::Values(systemBackend(), fakeBackend()),
                         [](const auto& info) { return info.param.name; });

TEST(FakeNeighbourTableTest, ResolvableEntryAppearsOnlyWhenProbed) {
    platform::sim::FakeNeighbourTable table;
    const auto address = asio::ip::make_address("192.168.7.9");
    table.setResolvable(address, 5, kPeerMac);
    EXPECT_FALSE(table.lookup(address, 5));
    table.probe(address, 5);
    const auto resolved = table.lookup(address, 5);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, kPeerMac);
    EXPECT_EQ(table.probeCount(), 1);
}

}  // namespace
