#include "universe/transport/http/channel_upgrade.hpp"
#include "universe/transport/link/socket_client.hpp"

#include <gtest/gtest.h>

namespace {

using Velmar::Http::AcceptsUpgradeReply;
using Velmar::Http::ChannelKind;
using Velmar::Http::ParseUpgradeReply;

// What the server end writes (MakeUpgradeReply) must pass the client's checks unchanged.
TEST(SocketClientTest, AcceptsTheServersOwnRepliesForTheirKindOnly) {
    for (const auto kind : {ChannelKind::control, ChannelKind::data}) {
        const auto headers = ParseUpgradeReply(Velmar::Http::MakeUpgradeReply(kind));
        ASSERT_TRUE(headers);
        EXPECT_TRUE(AcceptsUpgradeReply(*headers, kind));
        EXPECT_FALSE(AcceptsUpgradeReply(*headers, kind == ChannelKind::control ? ChannelKind::data : ChannelKind::control));
    }
}

TEST(SocketClientTest, ReplyHeadsAreCheckedLineByLine) {
    const std::string tail = "Upgrade: VelmarSocket\r\nVelmarSocket-Protocol: Data\r\n\r\n";
    const struct {
        const char* name;
        std::string head;
        bool parsed;
        bool accepted;
    } cases[] = {
        {"plain", "HTTP/1.1 101 Switching\r\nConnection: Upgrade\r\n" + tail, true, true},
        {"two connection lines joined", "HTTP/1.1 101 x\r\nConnection: keep-alive\r\nConnection: Upgrade\r\n" + tail, true,
         true},
        {"connection too short", "HTTP/1.1 101 x\r\nConnection: upgr\r\n" + tail, true, false},
        {"other status", "HTTP/1.1 200 OK\r\nConnection: Upgrade\r\n" + tail, false, false},
        {"other version", "HTTP/1.0 101 x\r\nConnection: Upgrade\r\n" + tail, false, false},
        {"no colon", "HTTP/1.1 101 x\r\nConnection Upgrade\r\n" + tail, false, false},
        {"empty value", "HTTP/1.1 101 x\r\nConnection:   \r\n" + tail, false, false},
        {"empty name", "HTTP/1.1 101 x\r\n: Upgrade\r\n" + tail, false, false},
        {"byte above ASCII", "HTTP/1.1 101 x\r\nConnection: Upgrade\xC3\xA9\r\n" + tail, false, false},
        {"no blank line", "HTTP/1.1 101 x\r\nConnection: Upgrade\r\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto headers = ParseUpgradeReply(c.head);
        EXPECT_EQ(headers.has_value(), c.parsed);
        if (headers) {
            EXPECT_EQ(AcceptsUpgradeReply(*headers, ChannelKind::data), c.accepted);
        }
    }
}

TEST(SocketClientTest, RepeatedHeadersJoinExceptContentLength) {
    const auto headers = ParseUpgradeReply(
        "HTTP/1.1 101 x\r\nX-A: One\r\nx-a: Two\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n");
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->at("x-a"), "one, two");
    EXPECT_EQ(headers->at("content-length"), "7");
}

}  // namespace
