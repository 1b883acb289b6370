#pragma once

#include "core/device.hpp"
#include "universe/transport/http/http_request.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The HTTP/1.1 upgrade that turns a peer's connection into the control or the data channel of
// its device slot, for both ends of the link.
namespace Velmar::Http {

enum class ChannelKind : int { none = 0, control = 1, data = 2 };

// Read chunk sizes of the two channels.
inline constexpr std::size_t kControlReadSize = 1024;
inline constexpr std::size_t kDataReadSize = 8192;

// The headers of an upgrade request, whatever its path: upgrade "velmarsocket", a connection
// value of at least seven characters containing "upgrade", a protocol of "control" or "data".
// The parser has lower-cased these values, so the test ignores the client's case.
bool CheckUpgradeRequest(const HttpRequest& request);
// The channel a decoded path names, case-sensitively: "/Control" or "/Data".
std::optional<ChannelKind> ChannelKindOfPath(std::string_view path);

// The request a client writes right after its TLS handshake; `host` is the text of the server
// address without port.
std::string MakeUpgradeRequest(ChannelKind kind, std::string_view host);
// The server's 101 reply.
std::string MakeUpgradeReply(ChannelKind kind);

// Whether the common name of a device certificate ("velmar", the device address in twelve
// lower-case hex digits most significant byte first, two hex digits of an index) names the
// device. The index is not compared: a client may announce a new one after its certificate was issued.
bool CertificateNamesDevice(std::string_view commonName, const core::RadioAddress& address);

}  // namespace Velmar::Http
