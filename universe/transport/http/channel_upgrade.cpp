#include "universe/transport/http/channel_upgrade.hpp"

#include <cstdio>

namespace Velmar::Http {
namespace {

// Fixed literals both ends share; nobody checks them.
constexpr std::string_view kControlKey = "VmCtrlKey01";
constexpr std::string_view kDataKey = "VmDataKey02";
constexpr std::string_view kAccept = "VmAcceptKey1";
static_assert(kControlKey.size() == 11 && kDataKey.size() == 11 && kAccept.size() == 12);

constexpr std::size_t kMinConnectionValue = 7;

}  // namespace

bool CheckUpgradeRequest(const HttpRequest& request) {
    if (request.FindHeader("upgrade") != "velmarsocket") return false;
    const std::string& connection = request.FindHeader("connection");
    if (connection.size() < kMinConnectionValue || connection.find("upgrade") == std::string::npos) return false;
    const std::string& protocol = request.FindHeader("velmarsocket-protocol");
    return protocol == "control" || protocol == "data";
}

std::optional<ChannelKind> ChannelKindOfPath(std::string_view path) {
    if (path == "/Control") return ChannelKind::control;
    if (path == "/Data") return ChannelKind::data;
    return std::nullopt;
}

std::string MakeUpgradeRequest(ChannelKind kind, std::string_view host) {
    const bool control = kind == ChannelKind::control;
    std::string text = control ? "GET /Control HTTP/1.1\r\n" : "GET /Data HTTP/1.1\r\n";
    text += "Upgrade: VelmarSocket\r\nConnection: Upgrade\r\nHost: ";
    text += host;
    text += control ? "\r\nVelmarSocket-Protocol: Control\r\nVelmarSocket-Key: "
                    : "\r\nVelmarSocket-Protocol: Data\r\nVelmarSocket-Key: ";
    text += control ? kControlKey : kDataKey;
    text += "\r\n\r\n";
    return text;
}

std::string MakeUpgradeReply(ChannelKind kind) {
    std::string text = "HTTP/1.1 101 Velmar Socket Handshake\r\nUpgrade: VelmarSocket\r\nConnection: Upgrade\r\n";
    text += kind == ChannelKind::control ? "VelmarSocket-Protocol: Control\r\nOS: Windows\r\n"
                                         : "VelmarSocket-Protocol: Data\r\n";
    text += "VelmarSocket-Accept: ";
    text += kAccept;
    text += "\r\n\r\n";
    return text;
}

bool CertificateNamesDevice(std::string_view commonName, const core::RadioAddress& address) {
    char prefix[19];
    const auto& a = address;  // stored least significant byte first
    std::snprintf(prefix, sizeof prefix, "velmar%02x%02x%02x%02x%02x%02x", a[5], a[4], a[3], a[2], a[1], a[0]);
    if (commonName.size() != 20 || commonName.substr(0, 18) != prefix) return false;
    for (const char c : commonName.substr(18))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace Velmar::Http
