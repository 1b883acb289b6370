#include "tests/support/pipe_test_client.hpp"

#include "platform/pipe.hpp"

#include <asio/io_context.hpp>

#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tests {

std::optional<PipeTestClient> PipeTestClient::connect(const platform::Root& root, const std::string& pipe_name,
                                                      std::chrono::milliseconds timeout) {
    asio::io_context io;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (auto stream = platform::connectPipe(io.get_executor(), root, pipe_name)) return PipeTestClient(stream->release());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

PipeTestClient::PipeTestClient(PipeTestClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PipeTestClient& PipeTestClient::operator=(PipeTestClient&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

PipeTestClient::~PipeTestClient() {
    if (fd_ >= 0) ::close(fd_);
}

void PipeTestClient::sendRaw(const core::Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void PipeTestClient::send(std::uint8_t code, std::uint8_t parameter, const core::Bytes& payload) {
    core::Bytes frame{0xEF, 0xCC, code, parameter, static_cast<std::uint8_t>(payload.size()),
                      static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size() >> 16)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    sendRaw(frame);
}

void PipeTestClient::sendHello(std::uint64_t value) {
    core::Bytes payload(8);
    for (int i = 0; i < 8; ++i) payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    send(15, 0, payload);
}

bool PipeTestClient::readExactly(std::uint8_t* out, std::size_t count, std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t n = ::recv(fd_, out + done, count - done, 0);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<PipeTestClient::Frame> PipeTestClient::receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t head[7];
    if (!readExactly(head, sizeof head, deadline)) return std::nullopt;
    if (head[0] != 0xEE || head[1] != 0xCC) return std::nullopt;
    Frame frame;
    frame.code = head[2];
    frame.parameter = head[3];
    frame.payload.resize(head[4] | (head[5] << 8) | (head[6] << 16));
    if (!readExactly(frame.payload.data(), frame.payload.size(), deadline)) return std::nullopt;
    return frame;
}

bool PipeTestClient::readable(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

bool PipeTestClient::closedByPeer(std::chrono::milliseconds timeout) {
    if (!readable(timeout)) return false;
    std::uint8_t byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

}  // namespace tests
