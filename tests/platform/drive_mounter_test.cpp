#include "platform/drive_mounter.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using platform::DriveMounter;

constexpr const char* kShare = "\\\\velmar6655443322110a@SSL@4443\\DavWWWRoot";

class DriveMounterTest : public ::testing::Test {
protected:
    DriveMounter::Settings settings() const {
        return {DriveMounter::tableFile(dir_.path() / "drives"), dir_.path() / "hosts", dir_.path() / "trust",
                std::chrono::milliseconds(2000)};
    }

    tests::TempDir dir_;
    int checks_ = 0;
    core::Result<void> answer_ = core::ok();
    DriveMounter drives_{settings(), [this](const std::string&, std::uint16_t, const DriveMounter::Credential&) {
                             ++checks_;
                             return answer_;
                         }};
};

TEST_F(DriveMounterTest, ALetterHoldsTheShareItWasConnectedToUntilCancelled) {
    ASSERT_TRUE(drives_.add('Z', "https://velmar6655443322110a:4443", {"u", "p"}));
    EXPECT_EQ(drives_.remoteOf('Z').value(), kShare);
    EXPECT_EQ(drives_.remoteOf('z').value(), kShare);
    EXPECT_FALSE(drives_.isFree('Z'));
    // Another process reads the same table.
    EXPECT_EQ(DriveMounter(settings()).remoteOf('Z').value(), kShare);

    EXPECT_EQ(drives_.add('Z', "https://velmar6655443322110a:4443", {"u", "p"}).error().code,
              std::make_error_code(std::errc::file_exists));
    ASSERT_TRUE(drives_.cancel('Z'));
    EXPECT_TRUE(drives_.isFree('Z'));
    EXPECT_EQ(drives_.remoteOf('Z').error().code, std::make_error_code(std::errc::not_connected));
    EXPECT_EQ(drives_.cancel('Z').error().code, std::make_error_code(std::errc::not_connected));
}

TEST_F(DriveMounterTest, LocalDisksAndOtherConnectionsAreNotFree) {
    ASSERT_TRUE(drives_.markLocalDisk('D'));
    ASSERT_TRUE(drives_.markConnected('Y', "\\\\fileserver\\music"));
    struct Case {
        char letter;
        bool free;
        bool connected;
    };
    const Case cases[] = {{'C', false, false}, {'D', false, false}, {'Y', false, true}, {'X', true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        EXPECT_EQ(drives_.isFree(c.letter), c.free);
        EXPECT_EQ(drives_.remoteOf(c.letter).hasValue(), c.connected);
        if (!c.free) { EXPECT_FALSE(drives_.add(c.letter, "https://h:1", {})); }
    }
    EXPECT_FALSE(drives_.cancel('C'));
    EXPECT_FALSE(drives_.cancel('D'));
    EXPECT_EQ(drives_.remoteOf('Y').value(), "\\\\fileserver\\music");
}

TEST_F(DriveMounterTest, AFailedCheckOrABadNameConnectsNothing) {
    answer_ = core::makeError(std::errc::permission_denied, "credentials refused");
    EXPECT_EQ(drives_.add('Z', "https://velmar6655443322110a:4443", {"u", "wrong"}).error().code,
              std::make_error_code(std::errc::permission_denied));
    EXPECT_TRUE(drives_.isFree('Z'));
    answer_ = core::ok();
    const char* const remotes[] = {"http://h:1", "https://h", "https://h:0", "https://h:70000", "https://:1", "https://h:1x"};
    for (const char* remote : remotes) {
        SCOPED_TRACE(remote);
        EXPECT_FALSE(drives_.add('Z', remote, {}));
    }
    EXPECT_FALSE(drives_.add('1', "https://h:1", {}));
    EXPECT_EQ(checks_, 1);
    EXPECT_TRUE(drives_.isFree('Z'));
}

TEST(DriveMounterCheck, AnUnknownNameOrAPeerThatIsDownFails) {
    tests::TempDir dir;
    std::ofstream(dir.path() / "hosts") << "127.0.0.1 velmar665544332211ff\n";
    DriveMounter drives({DriveMounter::tableFile(dir.path()), dir.path() / "hosts", dir.path(),
                         std::chrono::milliseconds(2000)});
    EXPECT_EQ(drives.add('Z', "https://velmar6655443322110a:4443", {"u", "p"}).error().code,
              std::make_error_code(std::errc::host_unreachable));
    // Port 1 on loopback: nothing listens there, the connection is refused.
    EXPECT_FALSE(drives.add('Z', "https://velmar665544332211ff:1", {"u", "p"}));
    EXPECT_TRUE(drives.isFree('Z'));
}

}  // namespace
