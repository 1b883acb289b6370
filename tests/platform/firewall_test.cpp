#include "platform/firewall.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

platform::FirewallRule rule(const std::string& name, const std::string& ports) {
    platform::FirewallRule r;
    r.name = name;
    r.description = "line one\tand\\two\nlines";
    r.application = "C:\\Program Files\\Dorvex\\Velmar\\VelmarUniverse.exe";
    r.protocol = platform::FirewallRule::Protocol::tcp;
    r.local_ports = ports;
    return r;
}

TEST(Firewall, KeepsRulesAcrossInstancesWithEveryField) {
    tests::TempDir temp;
    platform::Root root(temp.path());
    platform::Firewall firewall(root);
    auto first = rule("Velmar (Dorvex)", "20119");
    first.action = platform::FirewallRule::Action::block;
    first.enabled = false;
    first.profiles = 4;
    first.remote_addresses = "192.168.1.9,fe80::2";
    auto second = rule("Velmar Center (Dorvex; UDP)", "17100");
    second.protocol = platform::FirewallRule::Protocol::udp;
    second.direction = platform::FirewallRule::Direction::out;
    ASSERT_TRUE(firewall.add(first));
    ASSERT_TRUE(firewall.add(second));
    auto listed = platform::Firewall(root).list();  // another process sees the same file
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector{first, second}));
}

TEST(Firewall, RemoveTakesTheFirstRuleOfTheNameAndIgnoresUnknownNames) {
    tests::TempDir temp;
    platform::Firewall firewall{platform::Root(temp.path())};
    EXPECT_TRUE(firewall.list()->empty());
    ASSERT_TRUE(firewall.add(rule("Velmar (Dorvex)", "20119")));
    ASSERT_TRUE(firewall.add(rule("Velmar (Dorvex)", "20120")));  // names need not be unique
    ASSERT_TRUE(firewall.remove("velmar (dorvex)"));
    ASSERT_EQ(firewall.list()->size(), 1u);
    EXPECT_EQ(firewall.list()->front().local_ports, "20120");
    EXPECT_TRUE(firewall.remove("Nothing by that name"));
    EXPECT_EQ(firewall.list()->size(), 1u);
    EXPECT_FALSE(firewall.add(rule("", "1")));
}

}  // namespace
