#include "platform/ui/window_wire.hpp"

#include <gtest/gtest.h>

namespace platform::ui::wire {
namespace {

core::Bytes hex(const char* text) {
    core::Bytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') { ++p; continue; }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// Fixtures written by hand from the field table in window_wire.hpp.
TEST(WindowWire, RequestRoundTripsAgainstFixture) {
    const Request request{RequestKind::send, 0x004A, 5, 0x1122334455667788ull, 0xFFFFFFFFFFFFFFFEull, 3};
    const auto bytes = hex("56574D31 0200 0000 4A000000 05000000 8877665544332211 FEFFFFFFFFFFFFFF 0300000000000000");
    std::array<std::uint8_t, kRequestSize> out{};
    writeRequest(request, out);
    EXPECT_EQ(core::Bytes(out.begin(), out.end()), bytes);
    auto read = readRequest(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, request);
}

TEST(WindowWire, ReplyRoundTripsAgainstFixture) {
    const Reply reply{Status::refused, 0x0102030405060708ull, 9};
    const auto bytes = hex("56574D31 02000000 0807060504030201 09000000 00000000");
    std::array<std::uint8_t, kReplySize> out{};
    writeReply(reply, out);
    EXPECT_EQ(core::Bytes(out.begin(), out.end()), bytes);
    auto read = readReply(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, reply);
}

TEST(WindowWire, RejectsShortWrongAndOversizedRecords) {
    struct Case {
        const char* name;
        core::Bytes bytes;
    };
    auto good = hex("56574D31 0100 0000 00000000 00000000 0000000000000000 0000000000000000 0000000000000000");
    auto bad_magic = good;
    bad_magic[0] = 0;
    auto bad_kind = good;
    bad_kind[4] = 4;
    auto huge = good;
    core::storeLe32(huge.data() + 12, kMaxPayload + 1);
    const Case cases[] = {
        {"truncated", core::Bytes(good.begin(), good.end() - 1)},
        {"magic", bad_magic},
        {"kind", bad_kind},
        {"payload size", huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(readRequest(c.bytes));
    }
    EXPECT_FALSE(readReply(hex("56574D31 04000000 0000000000000000 00000000 00000000")));
}

TEST(WindowWire, IdentityRoundTripsAndRejectsBadLengths) {
    const WindowIdentity identity{"STATIC", "VelmarCenter"};
    const auto bytes = writeIdentity(identity);
    EXPECT_EQ(bytes, hex("06000000 0C000000 535441544943 56656C6D617243656E746572"));
    auto read = readIdentity(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, identity);
    EXPECT_FALSE(readIdentity(core::Bytes(bytes.begin(), bytes.end() - 1)));
    EXPECT_FALSE(readIdentity(hex("FFFFFFFF 00000000")));
}

}  // namespace
}  // namespace platform::ui::wire
