#include "universe/share/drives/peer_drives.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <set>

namespace {

using Hive = platform::Registry::Hive;
using Velmar::Kvm::PeerDrives;

// A device stored least significant byte first, and its names under index 1 and 2.
constexpr core::RadioAddress kDevice{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr const char* kPeerHost = "velmar66554433221101";
constexpr std::uint16_t kPeerPort = 4443;
constexpr const char* kPeerShare = "\\\\velmar66554433221101@SSL@4443\\DavWWWRoot";
constexpr const char* kLabelKey = "##velmar66554433221101@SSL@4443#DavWWWRoot";

class PeerDrivesTest : public ::testing::Test {
protected:
    explicit PeerDrivesTest(core::OperatingMode mode = core::OperatingMode::MODE_SERVER)
        : drives_(makeDrives(mode)) {}

    std::unique_ptr<PeerDrives> makeDrives(core::OperatingMode mode) {
        PeerDrives::Services services{&mounter_,
                                      platform::Registry(dir_.path() / "registry"),
                                      dir_.path() / "hosts",
                                      {"PeerLinkUserAlpha1", "secret"},
                                      dir_.path() / "Home",
                                      dir_.path() / "drives",
                                      [this](int slot) { return sharing_.contains(slot); },
                                      [this] { return user_; },
                                      [this](const core::RadioAddress&) { return device_name_; },
                                      [this](int slot) {
                                          posted_.push_back(slot);
                                          return true;
                                      }};
        return std::make_unique<PeerDrives>(mode, records_, std::move(services));
    }

    std::optional<std::string> label(const std::string& key) const {
        const platform::Registry registry(dir_.path() / "registry");
        const auto entry = registry.open(Hive::currentUser, std::string(PeerDrives::kMountPointsKey) + "\\" + key);
        if (!entry) return std::nullopt;
        return entry->getString("_LabelFromReg");
    }

    void writeLabel(const std::string& key) const {
        (void)platform::Registry(dir_.path() / "registry")
            .create(Hive::currentUser, std::string(PeerDrives::kMountPointsKey) + "\\" + key)
            ->setString("_LabelFromReg", "old");
    }

    tests::TempDir dir_;
    std::vector<std::string> checked_;  // "host:port user" of every connection check
    core::Result<void> answer_ = core::ok();
    platform::DriveMounter mounter_{
        {platform::DriveMounter::tableFile(dir_.path() / "drives"), dir_.path() / "hosts", dir_.path() / "trust"},
        [this](const std::string& host, std::uint16_t port, const platform::DriveMounter::Credential& pair) {
            checked_.push_back(host + ":" + std::to_string(port) + " " + pair.user);
            return answer_;
        }};
    std::optional<platform::sessions::Token> user_ = platform::sessions::Token{::getuid(), ::getgid()};
    std::optional<std::string> device_name_;
    std::set<int> sharing_;
    std::vector<int> posted_;
    Velmar::Http::DriveMountRecords records_{6};
    std::unique_ptr<PeerDrives> drives_;
};

TEST_F(PeerDrivesTest, MountsTheRequestedShareOnTheHighestFreeLetterWithItsLabel) {
    ASSERT_TRUE(mounter_.markLocalDisk('Z'));
    ASSERT_TRUE(mounter_.markConnected('Y', "\\\\fileserver\\music"));
    writeLabel("##velmar665544332211a0@SSL@80#DavWWWRoot");  // the device under another index and port
    writeLabel("##velmar0123456789ab01@SSL@80#DavWWWRoot");   // another device
    drives_->RequestPeerDriveMount(kPeerPort, kDevice, 1, 2);
    EXPECT_EQ(posted_, std::vector<int>{2});
    EXPECT_EQ(records_.read(2).letter, 0);  // nothing happens before the window's turn

    ASSERT_TRUE(drives_->MountPeerDrive(2));
    EXPECT_EQ(checked_, std::vector<std::string>{std::string(kPeerHost) + ":4443 PeerLinkUserAlpha1"});
    EXPECT_EQ(mounter_.remoteOf('X').value(), kPeerShare);
    const auto record = records_.read(2);
    EXPECT_EQ(record.letter, 'X');
    EXPECT_EQ(record.host_name, kPeerHost);
    EXPECT_EQ(drives_->mountedDriveLetter(2), 'X');
    EXPECT_EQ(label(kLabelKey), PeerDrives::kDefaultLabel);
    EXPECT_FALSE(label("##velmar665544332211a0@SSL@80#DavWWWRoot"));
    EXPECT_TRUE(label("##velmar0123456789ab01@SSL@80#DavWWWRoot"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "Home" / kPeerHost));  // the slot does not share its drive
}

TEST_F(PeerDrivesTest, ANamedDeviceGivesItsDriveItsName) {
    device_name_ = "Kitchen PC";
    drives_->RequestPeerDriveMount(kPeerPort, kDevice, 1, 0);
    ASSERT_TRUE(drives_->MountPeerDrive(0));
    EXPECT_EQ(label(kLabelKey), "Kitchen PC");
}

TEST_F(PeerDrivesTest, ReusesTheLetterThatHoldsTheShareAlready) {
    ASSERT_TRUE(mounter_.markConnected('Y', "\\\\VELMAR66554433221101@ssl@4443\\DavWWWRoot"));
    writeLabel(kLabelKey);
    drives_->RequestPeerDriveMount(kPeerPort, kDevice, 1, 0);
    ASSERT_TRUE(drives_->MountPeerDrive(0));
    EXPECT_EQ(records_.read(0).letter, 'Y');
    EXPECT_TRUE(checked_.empty());
    EXPECT_EQ(label(kLabelKey), "old");
}

TEST_F(PeerDrivesTest, TheHostsSharesUnderAnOldPortMakeWayForTheNewMount) {
    ASSERT_TRUE(mounter_.markConnected('X', "\\\\velmar66554433221101@SSL@80\\DavWWWRoot"));
    ASSERT_TRUE(mounter_.markConnected('T', "\\\\velmar66554433221101@SSL@81\\DavWWWRoot"));
    ASSERT_TRUE(mounter_.markConnected('S', "\\\\velmar66554433221102@SSL@80\\DavWWWRoot"));  // another index
    drives_->RequestPeerDriveMount(kPeerPort, kDevice, 1, 0);
    ASSERT_TRUE(drives_->MountPeerDrive(0));
    EXPECT_EQ(records_.read(0).letter, 'X');
    EXPECT_EQ(mounter_.remoteOf('X').value(), kPeerShare);
    EXPECT_TRUE(mounter_.isFree('T'));
    EXPECT_TRUE(mounter_.remoteOf('S'));
}

TEST_F(PeerDrivesTest, FailedMountsLeaveTheRecordRequestedForTheRetry) {
    drives_->RequestPeerDriveMount(kPeerPort, kDevice, 1, 0);
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no console user", [this] { user_.reset(); }},
        {"a refused pair", [this] { answer_ = core::makeError(std::errc::permission_denied, "refused"); }},
        {"an unknown name", [this] { answer_ = core::makeError(std::errc::host_unreachable, "no hosts line"); }},
        {"no free letter",
         [this] {
             for (char letter = 'A'; letter <= 'Z'; ++letter) ASSERT_TRUE(mounter_.markLocalDisk(letter));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_FALSE(drives_->MountPeerDrive(0));
        const auto record = records_.read(0);
        EXPECT_EQ(record.letter, 0);
        EXPECT_EQ(record.port, kPeerPort);
        EXPECT_EQ(record.address, kDevice);
        user_ = platform::sessions::Token{::getuid(), ::getgid()};
        answer_ = core::ok();
    }
}

TEST_F(PeerDrivesTest, UnmountingCancelsTheHostsDrivesAndForgetsTheRecord) {
    sharing_.insert(3);
    std::filesystem::create_directories(dir_.path() / "Home");
    drives_->RequestPeerDriveMount(kPeerPort, kDevice, 1, 3);
    ASSERT_TRUE(drives_->MountPeerDrive(3));
    EXPECT_EQ(std::filesystem::read_symlink(dir_.path() / "Home" / kPeerHost), dir_.path() / "drives" / "Z");
    ASSERT_TRUE(mounter_.markConnected('K', "\\\\velmar66554433221101@SSL@80\\DavWWWRoot"));
    ASSERT_TRUE(mounter_.markConnected('J', "\\\\fileserver\\music"));

    drives_->UnmountPeerDrive(3);
    EXPECT_TRUE(drives_->MountPeerDrive(3));  // the window's turn: nothing left to mount
    EXPECT_TRUE(mounter_.isFree('Z'));
    EXPECT_TRUE(mounter_.isFree('K'));
    EXPECT_TRUE(mounter_.remoteOf('J'));
    EXPECT_FALSE(label(kLabelKey));
    EXPECT_FALSE(std::filesystem::is_symlink(dir_.path() / "Home" / kPeerHost));
    const auto record = records_.read(3);
    EXPECT_EQ(record.port, 0);
    EXPECT_EQ(record.letter, 0);
    EXPECT_TRUE(core::isZero(record.address));
    EXPECT_TRUE(record.host_name.empty());
}

TEST_F(PeerDrivesTest, ARequestRightAfterAnUnmountIsNotLost) {
    drives_->RequestPeerDriveMount(kPeerPort, kDevice, 1, 1);
    ASSERT_TRUE(drives_->MountPeerDrive(1));
    drives_->UnmountPeerDrive(1);
    drives_->RequestPeerDriveMount(kPeerPort + 1, kDevice, 1, 1);
    EXPECT_EQ(posted_, (std::vector<int>{1, 1, 1}));
    ASSERT_TRUE(drives_->MountPeerDrive(1));
    EXPECT_EQ(records_.read(1).port, kPeerPort + 1);
    EXPECT_EQ(mounter_.remoteOf('Z').value(), "\\\\velmar66554433221101@SSL@4444\\DavWWWRoot");
}

TEST_F(PeerDrivesTest, UnmountingANeverMountedSlotCancelsNothing) {
    ASSERT_TRUE(mounter_.markConnected('Z', kPeerShare));
    records_.write(4, {kPeerPort, 0, kDevice, 1, {}});
    drives_->UnmountPeerDrive(4);
    EXPECT_TRUE(drives_->MountPeerDrive(4));
    EXPECT_EQ(mounter_.remoteOf('Z').value(), kPeerShare);
    EXPECT_EQ(records_.read(4).port, 0);
}

TEST_F(PeerDrivesTest, WithoutTheConsoleUserAnUnmountLeavesTheDrive) {
    drives_->RequestPeerDriveMount(kPeerPort, kDevice, 1, 0);
    ASSERT_TRUE(drives_->MountPeerDrive(0));
    user_.reset();
    drives_->UnmountPeerDrive(0);
    EXPECT_FALSE(drives_->MountPeerDrive(0));
    EXPECT_EQ(records_.read(0).letter, 'Z');
    EXPECT_EQ(mounter_.remoteOf('Z').value(), kPeerShare);
}

TEST_F(PeerDrivesTest, AZeroRecordHasNothingToMount) {
    EXPECT_TRUE(drives_->MountPeerDrive(5));
    EXPECT_TRUE(drives_->MountPeerDrive(6));  // no such slot
    records_.write(5, {0, 0, kDevice, 1, {}});
    EXPECT_TRUE(drives_->MountPeerDrive(5));
    EXPECT_TRUE(checked_.empty());
}

TEST_F(PeerDrivesTest, WithoutAWindowTheCallerCarriesItOut) {
    PeerDrives::Services services{&mounter_, platform::Registry(dir_.path() / "registry"), dir_.path() / "hosts",
                                  {"u", "p"}, {}, {}, {}, [this] { return user_; }, {}, [](int) { return false; }};
    Velmar::Http::DriveMountRecords records(1);
    PeerDrives drives(core::OperatingMode::MODE_CLIENT, records, std::move(services));
    drives.RequestPeerDriveMount(kPeerPort, kDevice, 1, 0);
    EXPECT_EQ(records.read(0).port, kPeerPort);
    drives.UnmountPeerDrive(0);
    EXPECT_EQ(records.read(0).port, 0);
}

class ClientPeerDrivesTest : public PeerDrivesTest {
protected:
    ClientPeerDrivesTest() : PeerDrivesTest(core::OperatingMode::MODE_CLIENT) {}
};

TEST_F(ClientPeerDrivesTest, EverySlotMeansTheServersRecord) {
    records_.write(4, {kPeerPort, 'Q', kDevice, 1, kPeerHost});  // no record of a client PC but the first
    drives_->RequestPeerDriveMount(kPeerPort, kDevice, 1, 4);
    EXPECT_EQ(posted_, std::vector<int>{0});
    ASSERT_TRUE(drives_->MountPeerDrive(5));
    EXPECT_EQ(records_.read(0).letter, 'Z');
    EXPECT_EQ(drives_->mountedDriveLetter(3), 'Z');
    drives_->UnmountPeerDrive(2);
    EXPECT_TRUE(drives_->MountPeerDrive(0));
    EXPECT_TRUE(mounter_.isFree('Z'));
    EXPECT_EQ(records_.read(4).letter, 'Q');
}

}  // namespace
