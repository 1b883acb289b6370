#pragma once

#include "universe/transport/http/peer_table.hpp"

#include <asio/ip/address.hpp>

namespace tests {

// Addresses written as text, in the forms the network monitors' tables and records take.
inline asio::ip::address addressOf(const char* text) { return asio::ip::make_address(text); }
inline Velmar::Http::Ipv4Bytes v4(const char* text) { return asio::ip::make_address_v4(text).to_bytes(); }
inline Velmar::Http::Ipv6Bytes v6(const char* text) { return asio::ip::make_address_v6(text).to_bytes(); }

}  // namespace tests
