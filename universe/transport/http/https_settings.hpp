#pragma once

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace Velmar::Http {

// One user name and password that a side of a link accepts for Digest authentication. Both peers
// must hold the same pairs: the side that mounts a share presents the pair the other side accepts.
struct DigestCredential {
    std::string user;
    std::string password;
};

// The settings of the HTTPS server and its connections. The defaults are the values every
// installation ships with, so two installations agree without configuration.
struct HttpsSettings {
    // The pair a PC in client mode accepts (its server mounts with it).
    DigestCredential client_mode_credential{"PeerLinkUserAlpha1", "Wq7#pZr2mV9xcB4nL6sJ3y"};
    // The pair a PC in server mode accepts (its clients mount with it).
    DigestCredential server_mode_credential{"PeerLinkUserBravo22x", "Hb5*kR8vNq2mXz7*tW4cYp9LdF"};
    // Decrypts the private key of the device certificate; the certificate authority encrypts
    // with the same value.
    std::string key_pass_phrase = "Qm7bT2xw";

    // Where the listeners bind. All addresses by default; tests bind loopback only.
    asio::ip::address listen_v4 = asio::ip::address_v4::any();
    asio::ip::address listen_v6 = asio::ip::address_v6::any();

    // A peer that stops sending or reading is dropped after these.
    std::chrono::milliseconds handshake_timeout{30'000};
    std::chrono::milliseconds read_timeout{30'000};
    std::chrono::milliseconds write_timeout{30'000};
    // A kept-alive connection that sends no next request within this is closed.
    std::chrono::milliseconds idle_timeout{30'000};
    // A failed listen is tried again after this.
    std::chrono::milliseconds listen_retry{2'000};
    // When the process is out of descriptors an accept would fail again at once; accepting waits
    // this long instead, while closing connections free some. Peers wait in the backlog meanwhile.
    std::chrono::milliseconds accept_pause{100};
    // A request refused for want of credentials has its body read and dropped up to this many
    // bytes, so the connection stays for the answer to the challenge; past it the connection
    // closes after the 401.
    std::uint64_t refused_body_limit = 65536;
    // A connection that closes while the peer still sends a body drops what comes for at most
    // this long first, so the peer reads the reply instead of a reset.
    std::chrono::milliseconds linger_timeout{2'000};

    // The certificate authority that issued the client PCs' device certificates. Connecting
    // peers are asked for theirs; a channel is granted only to one that verifies and names the
    // device of its slot. Empty: nobody is asked and no channel is granted.
    std::filesystem::path client_ca_path;
    // A channel sends a heartbeat every interval and closes once its slot missed more than the limit.
    std::chrono::milliseconds heartbeat_interval{1'000};
    int heartbeat_missed_limit = 10;
    // A client's share is mounted this long after its new hosts line was written, so the resolver
    // has seen the line.
    std::chrono::milliseconds host_mapping_delay{2'000};
    // A channel whose peer takes longer to accept one frame is closed.
    std::chrono::milliseconds channel_write_timeout{2'000};
};

}  // namespace Velmar::Http
