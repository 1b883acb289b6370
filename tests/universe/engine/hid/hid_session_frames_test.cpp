#include "universe/engine/hid/hid_session_frames.hpp"

#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Kvm;

// Fixtures written from the frame layout: FE E4, type, 16-bit length, payload.
TEST(HidSessionFrames, EncodeFocusAndPointerFrames) {
    EXPECT_EQ(tests::bytesOf(encodeFocusIn(0x11, 0x1234)), tests::hex("FE E4 12 03 00 11 34 12"));
    EXPECT_EQ(tests::bytesOf(encodeFocusInUnplaced(0x75)), tests::hex("FE E4 15 01 00 75"));
    EXPECT_EQ(tests::bytesOf(encodePointerPosition(0x7FFF, 0x0100, 0x01, 0x02)),
              tests::hex("FE E4 1D 06 00 FF 7F 00 01 01 02"));
}

TEST(HidSessionFrames, ClipboardIsCappedAtWhatItsLengthFieldSays) {
    struct Case {
        std::size_t size;
        std::size_t sent;
        const char* header;
    };
    const Case cases[] = {
        {0, 0, "FE E4 57 00 00"},
        {5, 5, "FE E4 57 05 00"},
        {0xFFFF, 0xFFFF, "FE E4 57 FF FF"},
        {0x10000, 0xFFFF, "FE E4 57 FF FF"},  // not announced as 0
        {0x10005, 0xFFFF, "FE E4 57 FF FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const core::Bytes pending(c.size, 0x41);
        EXPECT_EQ(tests::bytesOf(encodeClipboardToClientHeader(pending)), tests::hex(c.header));
        const auto data = clipboardToClientData(pending);
        EXPECT_EQ(data.size(), c.sent);
        EXPECT_EQ(data.data(), pending.data());
    }
}

}  // namespace
