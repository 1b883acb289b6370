#include "universe/transport/network/firewall_rules.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using platform::FirewallRule;
using namespace Velmar::Http;

class FirewallRulesTest : public ::testing::Test {
protected:
    std::vector<FirewallRule> rules() const { return *firewall_.list(); }
    std::vector<FirewallRule> rulesNamed(const std::string& name) const {
        std::vector<FirewallRule> named;
        for (const auto& rule : rules())
            if (rule.name == name) named.push_back(rule);
        return named;
    }

    tests::TempDir temp_;
    platform::Root root_{temp_.path()};
    platform::Firewall firewall_{root_};
};

TEST_F(FirewallRulesTest, PeerRuleOpensThePortToTheListedAddressesOnly) {
    struct Case {
        std::uint16_t port;
        std::vector<std::string> addresses;
        std::string ports_text;
        std::string remote_text;
    };
    const Case cases[] = {
        {443, {"10.0.0.2"}, "443", "10.0.0.2"},
        {65535, {"192.168.1.9", "fe80::2"}, "65535", "192.168.1.9,fe80::2"},
        {20119, {"10.0.0.2", "10.0.0.3", "fe80::3"}, "20119", "10.0.0.2,10.0.0.3,fe80::3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote_text);
        ASSERT_TRUE(AddPeerFirewallRule(firewall_, c.port, c.addresses));
        const auto peer = rulesNamed(kPeerRuleName);
        ASSERT_EQ(peer.size(), 1u);  // the previous case's rule went first
        EXPECT_EQ(peer[0].local_ports, c.ports_text);
        EXPECT_EQ(peer[0].remote_addresses, c.remote_text);
        EXPECT_EQ(peer[0].protocol, FirewallRule::Protocol::tcp);
        EXPECT_EQ(peer[0].direction, FirewallRule::Direction::in);
        EXPECT_EQ(peer[0].action, FirewallRule::Action::allow);
        EXPECT_EQ(peer[0].profiles, 0x7FFFFFFFu);
        EXPECT_TRUE(peer[0].enabled);
        EXPECT_FALSE(peer[0].application.empty());
    }
}

TEST_F(FirewallRulesTest, EmptyPeerListOnlyRemovesTheRule) {
    ASSERT_TRUE(AddPeerFirewallRule(firewall_, 20119, {"10.0.0.2"}));
    EXPECT_TRUE(AddPeerFirewallRule(firewall_, 20119, {}));
    EXPECT_TRUE(rules().empty());
    EXPECT_TRUE(AddPeerFirewallRule(firewall_, 20119, {}));  // nothing to remove is no failure
    EXPECT_TRUE(rules().empty());
}

TEST_F(FirewallRulesTest, MirroringRulesAdmitAnyPortAndAddressForTheDesktopProgram) {
    ReplaceMirroringFirewallRules(firewall_);
    ReplaceMirroringFirewallRules(firewall_);  // a second start leaves one of each
    const auto tcp = rulesNamed(kMirroringRuleTcpName);
    const auto udp = rulesNamed(kMirroringRuleUdpName);
    ASSERT_EQ(tcp.size(), 1u);
    ASSERT_EQ(udp.size(), 1u);
    EXPECT_EQ(tcp[0].protocol, FirewallRule::Protocol::tcp);
    EXPECT_EQ(udp[0].protocol, FirewallRule::Protocol::udp);
    for (const auto& rule : {tcp[0], udp[0]}) {
        SCOPED_TRACE(rule.name);
        EXPECT_TRUE(rule.local_ports.empty());
        EXPECT_TRUE(rule.remote_addresses.empty());
        EXPECT_EQ(std::filesystem::path(rule.application).filename(), "VelmarCenter");
    }
    ASSERT_TRUE(AddPeerFirewallRule(firewall_, 20119, {"10.0.0.2"}));
    RemoveMirroringFirewallRules(firewall_);
    ASSERT_EQ(rules().size(), 1u);  // the peer rule is not theirs
    EXPECT_EQ(rules()[0].name, kPeerRuleName);
}

}  // namespace
