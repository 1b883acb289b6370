#include "tests/support/rfcomm_tap.hpp"

#include "platform/rfcomm.hpp"

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace tests {
namespace {

using Socket = asio::local::stream_protocol::socket;

}  // namespace

core::Bytes sessionFrameBytes(core::SessionDirection direction, const core::SessionFrame& frame) {
    core::Bytes bytes{0xFE, static_cast<std::uint8_t>(direction), frame.type};
    if (core::sessionTypeIsShort(frame.type)) return bytes;
    bytes.push_back(static_cast<std::uint8_t>(frame.length & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(frame.length >> 8));
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    return bytes;
}

struct RfcommTap::State : std::enable_shared_from_this<RfcommTap::State> {
    // One direction of one connection: what is read from `from` is written to `to` in order.
    struct Leg {
        Leg(Socket& source, Socket& sink, core::SessionDirection frames_of, std::size_t not_frames)
            : from(source), to(sink), direction(frames_of), skip(not_frames), receiver(frames_of) {}
        Socket& from;
        Socket& to;
        core::SessionDirection direction;
        std::size_t skip;  // the connecting side's endpoint, which comes before its frames
        core::SessionFrameReceiver receiver;
        std::array<std::uint8_t, 4096> buffer{};
        std::deque<core::Bytes> queued;  // written one after another
    };
    struct Connection {
        explicit Connection(asio::io_context& io) : connector(io), listener(io) {}
        Socket connector;
        Socket listener;
        std::unique_ptr<Leg> up, down;
    };

    std::filesystem::path path, moved;
    asio::io_context io;
    asio::local::stream_protocol::acceptor acceptor{io};
    std::list<std::shared_ptr<Connection>> connections;  // on the io thread only
    mutable std::mutex mutex;
    std::vector<Frame> frames;
    std::thread thread;

    void accept() {
        acceptor.async_accept([self = shared_from_this()](std::error_code ec, Socket socket) {
            if (ec) return;
            auto connection = std::make_shared<Connection>(self->io);
            connection->connector = std::move(socket);
            std::error_code connect_ec;
            connection->listener.connect(asio::local::stream_protocol::endpoint(self->moved.string()), connect_ec);
            if (!connect_ec) {
                connection->up = std::make_unique<Leg>(connection->connector, connection->listener,
                                                       core::SessionDirection::ToServer, platform::RfcommEndpoint::kSize);
                connection->down = std::make_unique<Leg>(connection->listener, connection->connector,
                                                         core::SessionDirection::ToClient, 0);
                self->connections.push_back(connection);
                self->read(connection, *connection->up);
                self->read(connection, *connection->down);
            }
            self->accept();
        });
    }

    void read(const std::shared_ptr<Connection>& connection, Leg& leg) {
        leg.from.async_read_some(asio::buffer(leg.buffer), [self = shared_from_this(), connection, &leg](
                                                               std::error_code ec, std::size_t count) {
            if (ec) {
                // One side gone: the other learns it as it would without the tap.
                std::error_code ignored;
                connection->connector.close(ignored);
                connection->listener.close(ignored);
                self->connections.remove(connection);
                return;
            }
            core::ByteView bytes(leg.buffer.data(), count);
            const std::size_t skipped = std::min(leg.skip, bytes.size());
            leg.skip -= skipped;
            self->note(leg, bytes.subspan(skipped));
            self->write(connection, leg, core::Bytes(bytes.begin(), bytes.end()));
            self->read(connection, leg);
        });
    }

    void note(Leg& leg, core::ByteView bytes) {
        std::lock_guard lock(mutex);
        leg.receiver.feed(bytes, [&](const core::SessionFrame& frame) {
            frames.push_back({leg.direction, sessionFrameBytes(leg.direction, frame)});
            return false;
        });
    }

    void write(const std::shared_ptr<Connection>& connection, Leg& leg, core::Bytes bytes) {
        leg.queued.push_back(std::move(bytes));
        if (leg.queued.size() == 1) writeNext(connection, leg);
    }

    void writeNext(const std::shared_ptr<Connection>& connection, Leg& leg) {
        asio::async_write(leg.to, asio::buffer(leg.queued.front()),
                          [self = shared_from_this(), connection, &leg](std::error_code ec, std::size_t) {
                              if (ec) return;
                              leg.queued.pop_front();
                              if (!leg.queued.empty()) self->writeNext(connection, leg);
                          });
    }
};

RfcommTap::RfcommTap(std::shared_ptr<State> state) : state_(std::move(state)) {}

core::Result<std::unique_ptr<RfcommTap>> RfcommTap::insert(const std::filesystem::path& channel) {
    auto state = std::make_shared<State>();
    state->path = channel;
    state->moved = channel.string() + ".tapped";
    std::error_code ec;
    std::filesystem::rename(channel, state->moved, ec);
    if (ec) return core::Error{ec, "move " + channel.string() + " aside"};
    state->acceptor.open(asio::local::stream_protocol(), ec);
    if (!ec) state->acceptor.bind(asio::local::stream_protocol::endpoint(channel.string()), ec);
    if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::rename(state->moved, channel, ignored);
        return core::Error{ec, "listen on " + channel.string()};
    }
    state->accept();
    state->thread = std::thread([raw = state.get()] { raw->io.run(); });
    return std::unique_ptr<RfcommTap>(new RfcommTap(std::move(state)));
}

RfcommTap::~RfcommTap() {
    asio::post(state_->io, [state = state_] {
        std::error_code ignored;
        state->acceptor.close(ignored);
        for (const auto& connection : state->connections) {
            connection->connector.close(ignored);
            connection->listener.close(ignored);
        }
        state->connections.clear();
    });
    state_->thread.join();
    // The channel goes back to its listener, which may still be running.
    std::error_code ignored;
    if (std::filesystem::exists(state_->moved, ignored)) {
        std::filesystem::remove(state_->path, ignored);
        std::filesystem::rename(state_->moved, state_->path, ignored);
    }
}

std::vector<RfcommTap::Frame> RfcommTap::frames() const {
    std::lock_guard lock(state_->mutex);
    return state_->frames;
}

void RfcommTap::sendToListener(core::Bytes bytes) {
    asio::post(state_->io, [state = state_, bytes = std::move(bytes)]() mutable {
        if (state->connections.empty()) return;
        const auto& connection = state->connections.back();
        state->note(*connection->up, bytes);
        state->write(connection, *connection->up, std::move(bytes));
    });
}

}  // namespace tests
