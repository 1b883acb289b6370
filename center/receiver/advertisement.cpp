#include "center/receiver/advertisement.hpp"

#include <fmt/format.h>

namespace Velmar::Http::Receiver {
namespace {

// An instance name is one DNS label (RFC 6763 section 4.1.1); the daemon refuses a longer one.
constexpr std::size_t kMaxInstanceName = 63;
// The capabilities every sender reads; both records announce the same.
constexpr char kFeatures[] = "0x5A7FFFE6";
constexpr char kModel[] = "AppleTV2,1";
constexpr char kSourceVersion[] = "220.68";

// Cut at a character boundary: a UTF-8 sequence is never split.
std::string cutInstanceName(std::string name) {
    if (name.size() <= kMaxInstanceName) return name;
    std::size_t end = kMaxInstanceName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
    return name;
}

}  // namespace

Advertisement makeAdvertisement(const platform::MacAddress& mac, std::string_view computer_name,
                                const std::array<std::uint8_t, 32>& public_key, std::string_view pairing_id) {
    std::string key_text;
    for (const auto byte : public_key) key_text += fmt::format("{:02x}", byte);

    Advertisement advertisement;
    advertisement.raop_name = cutInstanceName(fmt::format("{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}@{}", mac[0], mac[1],
                                                          mac[2], mac[3], mac[4], mac[5], computer_name));
    advertisement.airplay_name = cutInstanceName(std::string(computer_name));
    advertisement.raop_txt = {
        {"ch", "2"},         {"cn", "0,1,2,3"},   {"da", "true"},        {"et", "0,3,5"},  {"vv", "2"},
        {"ft", kFeatures},   {"am", kModel},      {"md", "0,1,2"},       {"rhd", "5.6.0.0"}, {"pw", "false"},
        {"sr", "44100"},     {"ss", "16"},        {"sv", "false"},       {"tp", "UDP"},    {"txtvers", "1"},
        {"sf", "0x4"},       {"vs", kSourceVersion}, {"vn", "65537"},    {"pk", key_text},
    };
    advertisement.airplay_txt = {
        {"deviceid", fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", mac[0], mac[1], mac[2], mac[3], mac[4],
                                 mac[5])},
        {"features", kFeatures},
        {"flags", "0x4"},
        {"model", kModel},
        {"pk", key_text},
        {"pi", std::string(pairing_id)},
        {"srcvers", kSourceVersion},
        {"vv", "2"},
    };
    return advertisement;
}

}  // namespace Velmar::Http::Receiver
