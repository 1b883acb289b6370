#include "platform/rfcomm.hpp"

#include "core/log.hpp"
#include "platform/local_socket.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace platform {
namespace {

constexpr std::uint32_t kRfcommChannelMax = 30;

std::filesystem::path rfcommChannelPath(const Root& root, const core::RadioAddress& radio, std::uint32_t channel) {
    return bluetoothAir(root) / "rfcomm" / fmt::format("{}-{}", core::addressHex(radio, true), channel);
}

std::filesystem::path rfcommConnectablePath(const Root& root) { return root.runDir() / "bluetooth" / "connectable"; }

core::Result<void> checkRfcommChannel(std::uint32_t channel) {
    if (channel == 0 || channel > kRfcommChannelMax) return core::makeError(std::errc::invalid_argument, "RFCOMM channel");
    return core::ok();
}

}  // namespace

std::filesystem::path bluetoothAir(const Root& root) {
    if (const char* air = std::getenv("VELMAR_BLUETOOTH_AIR"); air != nullptr && *air != '\0') return air;
    return root.runDir() / "bluetooth" / "air";
}

core::Result<RfcommEndpoint> readRfcommEndpoint(core::ByteView bytes) {
    using E = RfcommEndpoint;
    if (bytes.size() > E::kMaxSize) return core::makeError(std::errc::invalid_argument, "SOCKADDR_BTH length");
    if (bytes.size() < E::kSize) return core::makeError(std::errc::message_size, "SOCKADDR_BTH");
    if (core::loadLe16(bytes.data() + E::kFamilyOffset) != E::kFamily)
        return core::makeError(std::errc::address_family_not_supported, "SOCKADDR_BTH family");
    RfcommEndpoint endpoint;
    std::copy_n(bytes.begin() + E::kAddressOffset, endpoint.address.size(), endpoint.address.begin());
    std::copy_n(bytes.begin() + E::kServiceClassOffset, endpoint.service_class.size(), endpoint.service_class.begin());
    endpoint.channel = core::loadLe32(bytes.data() + E::kChannelOffset);
    return endpoint;
}

void writeRfcommEndpoint(const RfcommEndpoint& endpoint, std::span<std::uint8_t, RfcommEndpoint::kSize> out) {
    using E = RfcommEndpoint;
    std::fill(out.begin(), out.end(), 0);
    core::storeLe16(out.data() + E::kFamilyOffset, E::kFamily);
    std::copy(endpoint.address.begin(), endpoint.address.end(), out.begin() + E::kAddressOffset);
    std::copy(endpoint.service_class.begin(), endpoint.service_class.end(), out.begin() + E::kServiceClassOffset);
    core::storeLe32(out.data() + E::kChannelOffset, endpoint.channel);
}

struct RfcommListener::State {
    State(asio::any_io_executor executor, std::filesystem::path bound_path)
        : acceptor(executor), path(std::move(bound_path)) {}

    asio::local::stream_protocol::acceptor acceptor;
    std::filesystem::path path;
};

RfcommListener::RfcommListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

RfcommListener::~RfcommListener() { close(); }

core::Result<std::unique_ptr<RfcommListener>> RfcommListener::listen(asio::any_io_executor executor, const Root& root,
                                                                     const core::RadioAddress& radio,
                                                                     std::uint32_t channel, int backlog) {
    if (auto valid = checkRfcommChannel(channel); !valid) return valid.error();
    const auto path = rfcommChannelPath(root, radio, channel);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return core::Error{ec, "RFCOMM channel folder"};
    if (std::filesystem::exists(path, ec)) {
        // A listener that ended without closing leaves its file; a live one still answers.
        if (auto probe = connectLocalSocket(path, WhenQueueFull::fail)) {
            ::close(*probe);
            return core::makeError(std::errc::address_in_use, fmt::format("RFCOMM channel {}", channel));
        }
        std::filesystem::remove(path, ec);
    }
    auto fd = listenLocalSocket(path, backlog);
    if (!fd) return fd.error();
    auto state = std::make_shared<State>(executor, path);
    state->acceptor.assign(asio::local::stream_protocol(), *fd, ec);
    if (ec) {
        ::close(*fd);
        std::filesystem::remove(path, ec);
        return core::Error{ec, "RFCOMM listener"};
    }
    return std::unique_ptr<RfcommListener>(new RfcommListener(std::move(state)));
}

namespace {

// Accepts until a connection sends its endpoint: one that closes first (a bind probe of another
// listener) or sends something else is dropped and not reported.
void acceptRfcommPeer(asio::local::stream_protocol::acceptor& acceptor, RfcommListener::AcceptHandler handler) {
    acceptor.async_accept([&acceptor, handler = std::move(handler)](std::error_code ec, RfcommSocket socket) mutable {
        if (ec) return handler(ec, std::move(socket), RfcommEndpoint{});
        auto link = std::make_shared<RfcommSocket>(std::move(socket));
        auto peer = std::make_shared<std::array<std::uint8_t, RfcommEndpoint::kSize>>();
        asio::async_read(*link, asio::buffer(*peer),
                         [&acceptor, link, peer, handler = std::move(handler)](std::error_code read_ec, std::size_t) mutable {
                             auto endpoint = read_ec ? core::Result<RfcommEndpoint>(core::Error{read_ec, "endpoint"})
                                                     : readRfcommEndpoint(*peer);
                             if (endpoint) return handler({}, std::move(*link), *endpoint);
                             std::error_code ignored;
                             link->close(ignored);
                             if (!acceptor.is_open())
                                 return handler(asio::error::operation_aborted, std::move(*link), RfcommEndpoint{});
                             acceptRfcommPeer(acceptor, std::move(handler));
                         });
    });
}

}  // namespace

void RfcommListener::asyncAccept(AcceptHandler handler) {
    // The state outlives the pending operations, which hold it.
    auto state = state_;
    acceptRfcommPeer(state->acceptor, [state, handler = std::move(handler)](std::error_code ec, RfcommSocket socket,
                                                                            RfcommEndpoint peer) mutable {
        handler(ec, std::move(socket), peer);
    });
}

void RfcommListener::close() {
    if (!state_->acceptor.is_open()) return;
    std::error_code ec;
    state_->acceptor.close(ec);
    std::filesystem::remove(state_->path, ec);
}

bool RfcommListener::isOpen() const { return state_->acceptor.is_open(); }

bool rfcommIncomingConnections(const Root& root) {
    std::error_code ec;
    return std::filesystem::exists(rfcommConnectablePath(root), ec);
}

core::Result<void> enableRfcommIncomingConnections(const Root& root, bool enable) {
    const auto path = rfcommConnectablePath(root);
    std::error_code ec;
    if (!enable) {
        std::filesystem::remove(path, ec);
        if (ec) return core::Error{ec, "switch off incoming connections"};
        return core::ok();
    }
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return core::Error{ec, "switch on incoming connections"};
    std::ofstream(path).put('1');
    if (!std::filesystem::exists(path, ec)) return core::makeError(std::errc::io_error, "switch on incoming connections");
    return core::ok();
}

core::Result<RfcommSocket> connectRfcomm(asio::any_io_executor executor, const Root& root,
                                         const core::RadioAddress& from, const RfcommEndpoint& to) {
    if (auto valid = checkRfcommChannel(to.channel); !valid) return valid.error();
    if (!rfcommIncomingConnections(root))
        return core::makeError(std::errc::connection_refused, "radio takes no incoming connections");
    auto fd = connectLocalSocket(rfcommChannelPath(root, to.address, to.channel), WhenQueueFull::fail);
    if (!fd) {
        // No listener behind the channel is what a refused RFCOMM connect reports.
        if (fd.error().code == std::errc::no_such_file_or_directory)
            return core::makeError(std::errc::connection_refused, fmt::format("RFCOMM channel {}", to.channel));
        return fd.error();
    }
    RfcommSocket socket(executor);
    std::error_code ec;
    socket.assign(asio::local::stream_protocol(), *fd, ec);
    if (ec) {
        ::close(*fd);
        return core::Error{ec, "RFCOMM socket"};
    }
    std::array<std::uint8_t, RfcommEndpoint::kSize> own{};
    writeRfcommEndpoint(RfcommEndpoint{from, {}, 0}, own);
    asio::write(socket, asio::buffer(own), ec);
    if (ec) return core::Error{ec, "RFCOMM endpoint"};
    return socket;
}

}  // namespace platform
