#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/result.hpp"
#include "platform/root.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/local/stream_protocol.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

// Bluetooth RFCOMM stream sockets between the radios of the shared Bluetooth world. A channel that
// a radio listens on is a Unix socket under the world's rfcomm folder named after the radio and the
// channel; the connecting side opens the link with its own SOCKADDR_BTH, which the listening side
// reads as the peer's address (getpeername).
namespace platform {

// The folder of what the radios of one Bluetooth world share (their RFCOMM channels, their service
// records): VELMAR_BLUETOOTH_AIR when set, so that instances on several roots reach each other,
// else run/bluetooth/air of the root.
std::filesystem::path bluetoothAir(const Root& root);

// SOCKADDR_BTH as the Bluetooth socket calls see it, byte-packed.
struct RfcommEndpoint {
    static constexpr std::size_t kFamilyOffset = 0;
    static constexpr std::size_t kAddressOffset = 2;
    static constexpr std::size_t kServiceClassOffset = 10;
    static constexpr std::size_t kChannelOffset = 26;
    static constexpr std::size_t kSize = 30;
    // The most an endpoint may be resized to.
    static constexpr std::size_t kMaxSize = 128;
    static constexpr std::uint16_t kFamily = 32;  // AF_BTH

    core::RadioAddress address{};  // least significant byte first
    std::array<std::uint8_t, 16> service_class{};  // all zero when the channel is named
    std::uint32_t channel = 0;  // 0 when the connection is made by service class

    bool operator==(const RfcommEndpoint&) const = default;
};
static_assert(RfcommEndpoint::kChannelOffset + 4 == RfcommEndpoint::kSize);

// invalid_argument above kMaxSize bytes, message_size below kSize, address_family_not_supported
// for another family. The upper two bytes of the 8-byte address field are not read.
core::Result<RfcommEndpoint> readRfcommEndpoint(core::ByteView bytes);
void writeRfcommEndpoint(const RfcommEndpoint& endpoint, std::span<std::uint8_t, RfcommEndpoint::kSize> out);

using RfcommSocket = asio::local::stream_protocol::socket;

// A listening RFCOMM channel of one radio. Completions run on the executor it was made with;
// one accept at a time.
class RfcommListener {
public:
    // The accepted socket and the connecting side's endpoint.
    using AcceptHandler = std::function<void(std::error_code, RfcommSocket, RfcommEndpoint)>;

    // Binds channel 1-30 of the radio; address_in_use while another listener holds it.
    static core::Result<std::unique_ptr<RfcommListener>> listen(asio::any_io_executor executor, const Root& root,
                                                                const core::RadioAddress& radio, std::uint32_t channel,
                                                                int backlog);
    ~RfcommListener();
    RfcommListener(const RfcommListener&) = delete;
    RfcommListener& operator=(const RfcommListener&) = delete;

    // Completes once the next connection has sent its endpoint; operation_aborted after close().
    void asyncAccept(AcceptHandler handler);
    // Frees the channel; a pending accept completes with operation_aborted.
    void close();
    bool isOpen() const;

private:
    struct State;
    explicit RfcommListener(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// BluetoothIsConnectable and BluetoothEnableIncomingConnections of the world's radio: while its
// incoming connections are off, connects to it are refused. Off until switched on.
bool rfcommIncomingConnections(const Root& root);
core::Result<void> enableRfcommIncomingConnections(const Root& root, bool enable);

// Connects from the radio `from` to a channel of the radio at `to` (channel 1-30) and sends this
// side's endpoint; connection_refused when nothing listens there or the radio takes no incoming
// connections.
core::Result<RfcommSocket> connectRfcomm(asio::any_io_executor executor, const Root& root,
                                         const core::RadioAddress& from, const RfcommEndpoint& to);

}  // namespace platform
