#include "center/receiver/service_advertiser.hpp"

#include "platform/sim/fake_dns_sd.hpp"
#include "platform/sim/fake_net_info.hpp"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <chrono>
#include <string>

namespace {

using Velmar::Http::Receiver::InstallationKey;
using Velmar::Http::Receiver::ReceiverContext;
using Velmar::Http::Receiver::ServiceAdvertiser;
using AdvertiserState = ServiceAdvertiser::State;
using Registration = platform::sim::FakeDnsSd::Registration;

constexpr platform::MacAddress kAdvertisedMac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
constexpr std::uint16_t kPort = 17100;
constexpr char kAdvertisedPairingId[] = "8a2c7d9e-6b1f-4c3a-9e5d-2f8b7a6c1d0e";
// The key whose text is "000102...1f".
constexpr auto kPublicKey = [] {
    std::array<std::uint8_t, 32> key{};
    for (std::uint8_t i = 0; i < key.size(); ++i) key[i] = i;
    return key;
}();

platform::NetAdapter adapter(std::uint32_t index, platform::IfType type, std::string description, bool up,
                             std::vector<std::uint8_t> mac) {
    platform::NetAdapter adapter;
    adapter.index = index;
    adapter.luid = platform::makeLuid(type, index);
    adapter.type = type;
    adapter.name = "if" + std::to_string(index);
    adapter.description = std::move(description);
    adapter.up = up;
    adapter.physical_address = std::move(mac);
    return adapter;
}

platform::NetAdapter wifi(std::uint32_t index, std::uint8_t last_mac_byte) {
    return adapter(index, platform::IfType::ieee80211, "Wireless LAN", true,
                   {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last_mac_byte});
}

// The advertiser on a core io_context that the test runs by hand: a retry runs only when the
// test polls, so what is pending is seen before it runs.
class ServiceAdvertiserTest : public testing::Test {
protected:
    ServiceAdvertiserTest() {
        context_.dns_sd = dns_sd_;
        context_.net_info = net_info_;
        context_.computer_name = "DESK";
        // Long enough that a pending retry never fires on its own while a test looks at it.
        context_.settings.retry_delay = std::chrono::hours(1);
        InstallationKey key;
        key.public_key = kPublicKey;
        key.pairing_id = kAdvertisedPairingId;
        context_.setKey(key);
        net_info_->setAdapters({wifi(3, 0x5E)});
    }

    // Runs the one pending retry (armed with no delay).
    void runRetry() {
        ASSERT_EQ(io_.run_one(), 1u);
        io_.restart();
    }

    std::vector<std::string> registeredNames() const {
        std::vector<std::string> names;
        for (const auto& registration : dns_sd_->registrations())
            names.push_back(registration.type + " " + registration.name + " " + std::to_string(registration.port));
        return names;
    }

    asio::io_context io_;
    asio::strand<asio::any_io_executor> strand_{io_.get_executor()};
    std::shared_ptr<platform::sim::FakeDnsSd> dns_sd_ = std::make_shared<platform::sim::FakeDnsSd>();
    std::shared_ptr<platform::sim::FakeNetInfo> net_info_ = std::make_shared<platform::sim::FakeNetInfo>();
    ReceiverContext context_{io_, strand_};
    std::atomic<std::uint16_t> port_{kPort};
    ServiceAdvertiser advertiser_{context_, port_};
};

TEST_F(ServiceAdvertiserTest, RegistersBothServicesOnTheListeningPortAndKeepsTheAdvertisedRecords) {
    advertiser_.Start();
    EXPECT_EQ(advertiser_.state(), AdvertiserState::registered);
    EXPECT_EQ(registeredNames(), (std::vector<std::string>{"_raop._tcp 001A2B3C4D5E@DESK 17100",
                                                           "_airplay._tcp DESK 17100"}));
    EXPECT_EQ(context_.wifiMac(), kAdvertisedMac);
    EXPECT_EQ(context_.adapter_luid.load(), platform::makeLuid(platform::IfType::ieee80211, 3));
    EXPECT_EQ(context_.airplayTxt(), dns_sd_->registrations().at(1).txt);
    // Every TXT value the library was handed, in order: nothing else was set.
    std::vector<std::string> keys;
    for (const auto& call : dns_sd_->calls())
        if (call.function == "TXTRecordSetValue") keys.push_back(call.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ch", "cn", "da", "et", "vv", "ft", "am", "md", "rhd", "pw", "sr",
                                              "ss", "sv", "tp", "txtvers", "sf", "vs", "vn", "pk", "deviceid",
                                              "features", "flags", "model", "pk", "pi", "srcvers", "vv"}));

    advertiser_.Withdraw();
    EXPECT_EQ(advertiser_.state(), AdvertiserState::idle);
    EXPECT_TRUE(dns_sd_->registrations().empty());
    EXPECT_EQ(dns_sd_->liveTxtRecords(), 0u);
    EXPECT_EQ(context_.wifiMac(), platform::MacAddress{});
    EXPECT_TRUE(context_.airplayTxt().empty());
}

// TXT records built by the system's library; registrations still recorded by the fake.
class SystemTxtRecords : public platform::sim::FakeDnsSd {
public:
    explicit SystemTxtRecords(std::unique_ptr<platform::DnsSd> system) : system_(std::move(system)) {}
    void TXTRecordCreate(TXTRecordRef* record, std::uint16_t buffer_length, void* buffer) override {
        system_->TXTRecordCreate(record, buffer_length, buffer);
    }
    DNSServiceErrorType TXTRecordSetValue(TXTRecordRef* record, const char* key, std::uint8_t value_size,
                                          const void* value) override {
        return system_->TXTRecordSetValue(record, key, value_size, value);
    }
    std::uint16_t TXTRecordGetLength(const TXTRecordRef* record) override {
        return system_->TXTRecordGetLength(record);
    }
    const void* TXTRecordGetBytesPtr(const TXTRecordRef* record) override {
        return system_->TXTRecordGetBytesPtr(record);
    }
    void TXTRecordDeallocate(TXTRecordRef* record) override { system_->TXTRecordDeallocate(record); }

private:
    std::unique_ptr<platform::DnsSd> system_;
};

TEST_F(ServiceAdvertiserTest, SystemLibraryBuildsTheTxtRecordsByteForByte) {
    auto system = platform::loadSystemDnsSd();
    if (!system) GTEST_SKIP() << "no DNS-SD library on this machine";
    auto records = std::make_shared<SystemTxtRecords>(std::move(system));
    context_.dns_sd = records;
    advertiser_.Start();
    ASSERT_EQ(advertiser_.state(), AdvertiserState::registered);
    const auto registrations = records->registrations();
    ASSERT_EQ(registrations.size(), 2u);

    // Written by hand: each entry is its length byte, then "key=value".
    const std::string key = "pk=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const std::string raop = std::string("\x04" "ch=2" "\x0a" "cn=0,1,2,3" "\x07" "da=true" "\x08" "et=0,3,5"
                                         "\x04" "vv=2" "\x0d" "ft=0x5A7FFFE6" "\x0d" "am=AppleTV2,1"
                                         "\x08" "md=0,1,2" "\x0b" "rhd=5.6.0.0" "\x08" "pw=false" "\x08" "sr=44100"
                                         "\x05" "ss=16" "\x08" "sv=false" "\x06" "tp=UDP" "\x09" "txtvers=1"
                                         "\x06" "sf=0x4" "\x09" "vs=220.68" "\x08" "vn=65537" "\x43") + key;
    const std::string airplay = std::string("\x1a" "deviceid=00:1A:2B:3C:4D:5E" "\x13" "features=0x5A7FFFE6"
                                            "\x09" "flags=0x4" "\x10" "model=AppleTV2,1" "\x43") +
                                key + "\x27" "pi=" + kAdvertisedPairingId + "\x0e" "srcvers=220.68" "\x04" "vv=2";
    ASSERT_EQ(raop.size(), 231u);
    ASSERT_EQ(airplay.size(), 202u);
    EXPECT_EQ(std::string(registrations[0].txt.begin(), registrations[0].txt.end()), raop);
    EXPECT_EQ(std::string(registrations[1].txt.begin(), registrations[1].txt.end()), airplay);
    EXPECT_EQ(context_.airplayTxt(), core::Bytes(airplay.begin(), airplay.end()));
    advertiser_.Withdraw();
}

TEST_F(ServiceAdvertiserTest, TakesTheFirstWifiAdapterThatIsUpAndNeverABluetoothOne) {
    using platform::IfType;
    const std::vector<std::uint8_t> mac_a{0x02, 0, 0, 0, 0, 0xAA};
    const std::vector<std::uint8_t> mac_b{0x02, 0, 0, 0, 0, 0xBB};
    const struct {
        const char* name;
        std::vector<platform::NetAdapter> adapters;
        std::string expected;  // the RAOP instance name, empty: nothing registered
    } cases[] = {
        {"two Wi-Fi adapters up: the first",
         {adapter(1, IfType::ethernet, "Wired", true, mac_b), adapter(2, IfType::ieee80211, "Wireless A", true, mac_a),
          adapter(3, IfType::ieee80211, "Wireless B", true, mac_b)},
         "0200000000AA@DESK"},
        {"the first is down", {adapter(2, IfType::ieee80211, "Wireless A", false, mac_a),
                               adapter(3, IfType::ieee80211, "Wireless B", true, mac_b)},
         "0200000000BB@DESK"},
        {"a Bluetooth adapter alone", {adapter(2, IfType::ieee80211, "Bluetooth Device (PAN)", true, mac_a)}, ""},
        {"Bluetooth first", {adapter(2, IfType::ieee80211, "Bluetooth Device (PAN)", true, mac_a),
                             adapter(3, IfType::ieee80211, "Wireless B", true, mac_b)},
         "0200000000BB@DESK"},
        {"wired only", {adapter(1, IfType::ethernet, "Wired", true, mac_a)}, ""},
        {"no hardware address", {adapter(2, IfType::ieee80211, "Wireless A", true, {})}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net_info_->setAdapters(c.adapters);
        advertiser_.Start();
        const auto registrations = dns_sd_->registrations();
        if (c.expected.empty()) {
            EXPECT_EQ(advertiser_.state(), AdvertiserState::searching);
            EXPECT_TRUE(registrations.empty());
        } else {
            EXPECT_EQ(advertiser_.state(), AdvertiserState::registered);
            ASSERT_EQ(registrations.size(), 2u);
            EXPECT_EQ(registrations[0].name, c.expected);
        }
        advertiser_.Withdraw();
        io_.poll();
        io_.restart();
        EXPECT_EQ(advertiser_.state(), AdvertiserState::idle);
    }
}

TEST_F(ServiceAdvertiserTest, AFailingCallReleasesWhatTheAttemptMadeAndTheRetryRegisters) {
    const struct {
        const char* function;
        int occurrence;
    } cases[] = {
        {"TXTRecordSetValue", 1},   // the RAOP record's first value
        {"TXTRecordSetValue", 19},  // its last
        {"TXTRecordSetValue", 20},  // the AirPlay record's first, with RAOP registered
        {"TXTRecordSetValue", 27},  // its last
        {"DNSServiceRegister", 1},
        {"DNSServiceRegister", 2},
    };
    context_.settings.retry_delay = std::chrono::milliseconds(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.occurrence));
        dns_sd_->failCall(c.function, c.occurrence);
        advertiser_.Start();
        EXPECT_EQ(advertiser_.state(), AdvertiserState::searching);
        EXPECT_TRUE(dns_sd_->registrations().empty());
        EXPECT_EQ(dns_sd_->liveTxtRecords(), 0u);
        EXPECT_TRUE(context_.airplayTxt().empty());

        runRetry();
        EXPECT_EQ(advertiser_.state(), AdvertiserState::registered);
        EXPECT_EQ(dns_sd_->registrations().size(), 2u);

        advertiser_.Withdraw();
        EXPECT_EQ(dns_sd_->liveTxtRecords(), 0u);
        // The waits for the registrations' replies end too.
        io_.poll();
        io_.restart();
    }
}

TEST_F(ServiceAdvertiserTest, RegistrationTheDaemonRefusesLaterIsWithdrawnAndTriedAgain) {
    const struct {
        const char* type;
        DNSServiceErrorType error;
    } cases[] = {
        {"_raop._tcp", kDNSServiceErr_NameConflict},
        {"_airplay._tcp", kDNSServiceErr_Unknown},
    };
    context_.settings.retry_delay = std::chrono::milliseconds(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        advertiser_.Start();
        ASSERT_EQ(advertiser_.state(), AdvertiserState::registered);
        // A reply that confirms the registration changes nothing.
        ASSERT_TRUE(dns_sd_->reportReply(c.type, kDNSServiceErr_NoError));
        io_.poll();
        io_.restart();
        EXPECT_EQ(advertiser_.state(), AdvertiserState::registered);
        EXPECT_EQ(dns_sd_->registrations().size(), 2u);

        ASSERT_TRUE(dns_sd_->reportReply(c.type, c.error));
        ASSERT_EQ(io_.run_one(), 1u);  // the reply
        EXPECT_EQ(advertiser_.state(), AdvertiserState::searching);
        EXPECT_TRUE(dns_sd_->registrations().empty());
        EXPECT_EQ(dns_sd_->liveTxtRecords(), 0u);
        EXPECT_TRUE(context_.airplayTxt().empty());
        io_.restart();
        // Then the retry, and the registrations are answered again.
        for (int i = 0; i < 10 && advertiser_.state() != AdvertiserState::registered; ++i) {
            io_.run_one();
            io_.restart();
        }
        EXPECT_EQ(advertiser_.state(), AdvertiserState::registered);
        ASSERT_TRUE(dns_sd_->reportReply(c.type, kDNSServiceErr_NoError));
        io_.poll();
        io_.restart();
        EXPECT_EQ(dns_sd_->registrations().size(), 2u);
        advertiser_.Withdraw();
        io_.poll();
        io_.restart();
    }
}

TEST_F(ServiceAdvertiserTest, NetworkChangeWhileRegisteredRegistersAgainAtOnceWithTheNewMac) {
    advertiser_.Start();
    net_info_->setAdapters({wifi(4, 0x77)});
    dns_sd_->clearCalls();
    advertiser_.Restart();
    EXPECT_EQ(advertiser_.state(), AdvertiserState::registered);
    EXPECT_EQ(registeredNames(), (std::vector<std::string>{"_raop._tcp 001A2B3C4D77@DESK 17100",
                                                           "_airplay._tcp DESK 17100"}));
    // Withdrawn before registered again: never two of one service at once.
    const auto names = dns_sd_->callNames();
    const auto first_register = std::find(names.begin(), names.end(), "DNSServiceRegister");
    EXPECT_EQ(std::count(names.begin(), first_register, "DNSServiceRefDeallocate"), 2);
    EXPECT_EQ(context_.adapter_luid.load(), platform::makeLuid(platform::IfType::ieee80211, 4));
}

// A reply that came just before a network change is waited for on the old registration: once that
// registration is given up, its wait must not hand the library the freed reference.
TEST_F(ServiceAdvertiserTest, AReplyQueuedBehindARestartLeavesTheOldRegistrationAlone) {
    advertiser_.Start();
    // The restart holds the strand while the reply's wait completes on another thread, so the
    // reply's handler queues up behind it.
    std::promise<void> restart_holds_the_strand, reply_queued;
    asio::post(strand_, [&] {
        restart_holds_the_strand.set_value();
        reply_queued.get_future().wait();
        advertiser_.Restart();
    });
    std::thread restarting([&] { io_.run_one(); });
    restart_holds_the_strand.get_future().wait();
    ASSERT_TRUE(dns_sd_->reportReply("_raop._tcp", kDNSServiceErr_NoError));
    std::thread replying([&] { io_.run_one(); });
    replying.join();
    reply_queued.set_value();
    restarting.join();
    io_.restart();
    io_.poll();
    io_.restart();
    ASSERT_EQ(advertiser_.state(), AdvertiserState::registered);
    const auto names = dns_sd_->callNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "DNSServiceProcessResult on a released reference"), 0);
    EXPECT_EQ(dns_sd_->registrations().size(), 2u);
}

TEST_F(ServiceAdvertiserTest, NetworkChangeDuringAPendingRetrySearchesAtOnce) {
    net_info_->setAdapters({});
    advertiser_.Start();
    ASSERT_EQ(advertiser_.state(), AdvertiserState::searching);
    net_info_->setAdapters({wifi(3, 0x5E)});
    advertiser_.Restart();
    // The retry is an hour away: only the cancelled wait's handler can have searched.
    io_.poll();
    EXPECT_EQ(advertiser_.state(), AdvertiserState::registered);
    EXPECT_EQ(dns_sd_->registrations().size(), 2u);
}

TEST_F(ServiceAdvertiserTest, NothingAfterWithdrawal) {
    const struct {
        const char* name;
        bool adapter_up;
    } cases[] = {{"withdrawn while registered", true}, {"withdrawn while searching", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net_info_->setAdapters(c.adapter_up ? std::vector{wifi(3, 0x5E)} : std::vector<platform::NetAdapter>{});
        advertiser_.Start();
        advertiser_.Withdraw();
        net_info_->setAdapters({wifi(3, 0x5E)});
        dns_sd_->clearCalls();
        advertiser_.Restart();
        io_.poll();
        io_.restart();
        EXPECT_EQ(advertiser_.state(), AdvertiserState::idle);
        EXPECT_TRUE(dns_sd_->calls().empty());
    }
}

TEST_F(ServiceAdvertiserTest, WithoutTheLibraryTheAdapterIsStillFoundAndTheSearchRetries) {
    context_.dns_sd = nullptr;
    context_.settings.retry_delay = std::chrono::milliseconds(0);
    advertiser_.Start();
    EXPECT_EQ(advertiser_.state(), AdvertiserState::searching);
    // The connections still look up peers on the adapter found.
    EXPECT_EQ(context_.adapter_luid.load(), platform::makeLuid(platform::IfType::ieee80211, 3));
    context_.dns_sd = dns_sd_;
    runRetry();
    EXPECT_EQ(advertiser_.state(), AdvertiserState::registered);
}

}  // namespace
