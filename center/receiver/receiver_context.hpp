#pragma once

#include "center/receiver/installation_key.hpp"
#include "center/receiver/session_map.hpp"
#include "core/bytes.hpp"
#include "core/certificate_pass_phrase.hpp"
#include "platform/dns_sd.hpp"
#include "platform/firewall.hpp"
#include "platform/net_info.hpp"
#include "platform/neighbour_table.hpp"
#include "platform/system_volume.hpp"
#include "platform/ui/types.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace Velmar::Http::Receiver {

class Connection;
struct HttpRequest;
class HttpResponse;
class ReceiverServer;
struct ReceiverSession;
class Stream;
class StreamKeyStep;
struct SessionStreamFactory;

// The firewall rules the engine program adds while its server engine runs; the receiver starts
// only while both exist.
inline constexpr char kMirroringRuleTcp[] = "Velmar Center (Dorvex; TCP)";
inline constexpr char kMirroringRuleUdp[] = "Velmar Center (Dorvex; UDP)";

struct ReceiverSettings {
    // 0 takes one free port for both families.
    std::uint16_t port = 17100;
    std::chrono::milliseconds retry_delay{2000};
    // Every read and write of a connection must complete within it.
    std::chrono::milliseconds io_deadline{7000};
    std::chrono::milliseconds keep_alive_interval{2000};
    // How long an accept waits for the adapter to find a peer's hardware address.
    std::chrono::milliseconds resolve_wait{1000};
    // A client device's frame above it closes the connection; frame buffers never grow past it.
    std::uint32_t max_frame_length = 8 * 1024 * 1024;
    // A sender's mirroring payload above it closes the mirroring connection; the listener stays.
    std::uint32_t max_mirror_payload_length = 8 * 1024 * 1024;
    // How often the timing client asks a sender for the time.
    std::chrono::milliseconds timing_interval{3000};
    // A sender's request body above it, announced or chunked, is refused (500).
    std::uint64_t max_body_length = 1024 * 1024;
    // Answers the key-loading callback; the engine program's certificate authority uses the same.
    std::string key_pass_phrase = core::kDefaultCertificatePassPhrase;
    // A file of 16 bytes under which test senders wrap their stream keys; empty in the shipped
    // build, whose senders pair but set up no streams.
    std::filesystem::path test_stream_key_file;
};

// The receiver's state for the desktop program's lifetime, shared by the server, its connections
// and their sessions. The core engine fills it before the first start; the server and its
// connections read it from their threads; `server` is touched on the receiver strand only.
class ReceiverContext {
public:
    // A command for the engine program over the service pipe.
    using PipeSender = std::function<void(std::uint8_t code, std::uint8_t parameter, core::ByteView payload)>;
    // SendMessage to the hidden main window: returns after the GUI thread has handled it.
    using WindowSender = std::function<void(platform::ui::UINT message, platform::ui::WParam wparam,
                                            platform::ui::LParam lparam)>;
    // A session's decoder.
    using StreamFactory = std::function<std::shared_ptr<Stream>(ReceiverSession& session)>;
    // Answers a sender's request, on its connection's strand; null answers 500.
    using Dispatcher = std::function<std::unique_ptr<HttpResponse>(Connection& connection, HttpRequest& request)>;
    // Opens an acceptor for a protocol; tests make it fail as on a host without IPv6.
    using AcceptorOpener =
        std::function<void(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp& protocol, std::error_code& error)>;

    ReceiverContext(asio::io_context& core_io, asio::strand<asio::any_io_executor>& receiver_strand);
    ~ReceiverContext();
    ReceiverContext(const ReceiverContext&) = delete;
    ReceiverContext& operator=(const ReceiverContext&) = delete;

    asio::io_context& core_io;
    // Every owner task and retry of the server runs on it.
    asio::strand<asio::any_io_executor>& receiver_strand;
    ReceiverSettings settings;
    std::shared_ptr<platform::Firewall> firewall;
    std::shared_ptr<platform::NeighbourTable> neighbours;
    // Where the installation's key seed is kept (the desktop program's per-user folder).
    std::filesystem::path key_seed_file;
    PipeSender send_pipe_command;
    WindowSender send_to_main_window;
    StreamFactory make_stream;
    // Answers every sender's request in place of the receiver's own routing when set (tests of
    // the connection's exchange).
    Dispatcher dispatch;
    // Where request bodies too large for memory wait while they arrive (the Temp folder of the
    // local application data); made private (0700) on first use.
    std::filesystem::path body_folder;
    AcceptorOpener open_acceptor;
    // The DNS-SD library the receiver is advertised with; null: it runs unadvertised.
    std::shared_ptr<platform::DnsSd> dns_sd;
    // Where the advertiser looks for the Wi-Fi adapter; null: it finds none.
    std::shared_ptr<platform::NetInfo> net_info;
    // The advertised name.
    std::string computer_name;
    // The senders' sessions.
    SessionMap sessions;
    // Where pair-verify draws its ephemeral secrets.
    std::function<bool(std::span<std::uint8_t>)> random_bytes;
    // Makes a sender session's stream objects; null: keyed SETUPs fail.
    std::shared_ptr<SessionStreamFactory> stream_factory;
    // Turns a verified sender's "ekey" into its session key; null (the shipped build): senders
    // pair but set up no streams.
    std::shared_ptr<StreamKeyStep> stream_key_step;
    // The master volume the volume parameters get and set; null: reading fails, setting does nothing.
    std::shared_ptr<platform::SystemVolume> volume;

    // The running server, null when none.
    std::unique_ptr<ReceiverServer> server;
    // The adapter whose neighbours the connections look up, and which PIPE_CMD_RECEIVER_STATE names.
    std::atomic<std::uint64_t> adapter_luid{0};

    std::optional<InstallationKey> key() const;
    void setKey(const InstallationKey& key);

    // The advertised Wi-Fi adapter's hardware address, zero while nothing is advertised, and the
    // "_airplay._tcp" TXT record as registered, empty then; written by the advertiser, read by
    // the connections' threads.
    platform::MacAddress wifiMac() const;
    void setWifiMac(const platform::MacAddress& mac);
    core::Bytes airplayTxt() const;
    void setAirplayTxt(core::Bytes txt);

private:
    mutable std::mutex key_mutex_;
    std::optional<InstallationKey> key_;
    mutable std::mutex advertised_mutex_;
    platform::MacAddress wifi_mac_{};
    core::Bytes airplay_txt_;
};

}  // namespace Velmar::Http::Receiver
