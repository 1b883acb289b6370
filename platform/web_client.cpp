#include "platform/web_client.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl/context.hpp>
#include <asio/post.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/thread_pool.hpp>
#include <asio/write.hpp>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <utility>

namespace platform {
namespace {

using asio::ip::tcp;

struct Target {
    std::string host;
    std::uint16_t port = 0;
    std::string path;  // percent-encoded, "/" separated
};

std::optional<Target> parseRedirectorPath(std::string_view text) {
    if (!text.starts_with("\\\\")) return std::nullopt;
    text.remove_prefix(2);
    const std::size_t at = text.find("@SSL@");
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    Target target{std::string(text.substr(0, at)), 0, {}};
    text.remove_prefix(at + 5);
    std::size_t digits = 0;
    unsigned port = 0;
    while (digits < text.size() && digits < 5 && std::isdigit(static_cast<unsigned char>(text[digits])))
        port = port * 10 + static_cast<unsigned>(text[digits++] - '0');
    if (digits == 0 || port == 0 || port > 65535) return std::nullopt;
    target.port = static_cast<std::uint16_t>(port);
    text.remove_prefix(digits);
    constexpr std::string_view kShare = "\\DavWWWRoot";
    if (!text.starts_with(kShare)) return std::nullopt;
    text.remove_prefix(kShare.size());
    if (text.empty()) text = "\\";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') target.path += '/';
        else if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') target.path += c;
        else target.path += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
    return target;
}

std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
    return hex;
}

std::string challengeField(const std::string& challenge, const std::string& name) {
    std::smatch match;
    if (std::regex_search(challenge, match, std::regex(name + "=\"([^\"]*)\"", std::regex::icase))) return match[1];
    return {};
}

// One TLS connection to the peer, every operation run on a private io_context with a deadline.
class Exchange {
public:
    Exchange(const WebClient::Settings& settings, const Target& target)
        : settings_(settings), target_(target), tls_(asio::ssl::context::tls_client) {}

    core::Result<void> connect(const std::string& address) {
        std::error_code error;
        const auto ip = asio::ip::make_address(address, error);
        if (error) return core::makeError(std::errc::invalid_argument, "hosts file address of " + target_.host);
        X509_STORE* store = SSL_CTX_get_cert_store(tls_.native_handle());
        for (const auto& entry : std::filesystem::directory_iterator(settings_.trust_dir, error)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
            if (X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()))) {
                X509_STORE_add_cert(store, certificate);
                X509_free(certificate);
            }
        }
        tls_.set_verify_mode(asio::ssl::verify_peer);
        stream_.emplace(io_, tls_);
        SSL_set_tlsext_host_name(stream_->native_handle(), target_.host.c_str());
        SSL_set1_host(stream_->native_handle(), target_.host.c_str());
        std::error_code result = asio::error::timed_out;
        stream_->next_layer().async_connect(tcp::endpoint(ip, target_.port), [&](const std::error_code& e) {
            if (e) return void(result = e);
            stream_->async_handshake(asio::ssl::stream_base::client, [&](const std::error_code& h) { result = h; });
        });
        run();
        if (result) return core::Error{result, "connect to " + target_.host};
        return {};
    }

    // Sends a bodiless request and reads the head of the answer; the body stays in the stream.
    core::Result<std::string> request(const std::string& method, const std::string& headers) {
        std::string text = method + " " + target_.path + " HTTP/1.1\r\nHost: " + target_.host + ":" +
                           std::to_string(target_.port) + "\r\nUser-Agent: Microsoft-WebDAV-MiniRedir/10.0\r\n" +
                           headers + "\r\n";
        std::error_code result = asio::error::timed_out;
        asio::async_write(*stream_, asio::buffer(text), [&](const std::error_code& e, std::size_t) {
            if (e) return void(result = e);
            asio::async_read_until(*stream_, asio::dynamic_buffer(in_), "\r\n\r\n",
                                   [&](const std::error_code& r, std::size_t) { result = r; });
        });
        run();
        if (result) return core::Error{result, "request to " + target_.host};
        const std::size_t end = in_.find("\r\n\r\n") + 4;
        std::string head = in_.substr(0, end);
        in_.erase(0, end);
        return head;
    }

    // Reads `length` body bytes into the file.
    core::Result<void> copyBody(std::uint64_t length, std::ofstream& out) {
        const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(in_.size(), length));
        out.write(in_.data(), static_cast<std::streamsize>(first));
        length -= first;
        std::array<char, 65536> buffer{};
        while (length > 0) {
            std::error_code result = asio::error::timed_out;
            std::size_t n = 0;
            asio::async_read(*stream_, asio::buffer(buffer.data(), std::min<std::uint64_t>(buffer.size(), length)),
                             [&](const std::error_code& e, std::size_t count) {
                                 result = e;
                                 n = count;
                             });
            run();
            if (result) return core::Error{result, "body from " + target_.host};
            out.write(buffer.data(), static_cast<std::streamsize>(n));
            length -= n;
        }
        if (!out) return core::makeError(std::errc::io_error, "write the relayed file");
        return {};
    }

private:
    void run() {
        io_.restart();
        io_.run_for(settings_.timeout);
        if (!io_.stopped()) {
            std::error_code ignored;
            stream_->next_layer().close(ignored);
            io_.restart();
            io_.run();
        }
    }

    const WebClient::Settings& settings_;
    const Target target_;
    asio::io_context io_;
    asio::ssl::context tls_;
    std::optional<asio::ssl::stream<tcp::socket>> stream_;
    std::string in_;
};

int statusOf(const std::string& head) {
    return head.size() >= 12 && head.starts_with("HTTP/1.") ? std::atoi(head.c_str() + 9) : 0;
}

std::optional<std::uint64_t> contentLength(const std::string& head) {
    std::smatch match;
    if (!std::regex_search(head, match, std::regex("\r\ncontent-length:[ \t]*([0-9]+)", std::regex::icase)))
        return std::nullopt;
    return std::stoull(match[1]);
}

// The request answered with the peer's credentials: the first one draws the Digest challenge and
// the answer goes on a fresh connection, as the peer may close the one that carried its 401.
// Gives the connection (holding the body still unread) and the head of the final answer.
core::Result<std::pair<std::unique_ptr<Exchange>, std::string>> authorizedRequest(const WebClient::Settings& settings,
                                                                                  const Target& target,
                                                                                  const std::string& method,
                                                                                  const std::string& headers) {
    const std::string address = lookUpHostsFile(settings.hosts_file, target.host);
    if (address.empty()) return core::makeError(std::errc::host_unreachable, "no hosts line for " + target.host);
    Exchange first(settings, target);
    if (auto connected = first.connect(address); !connected) return connected.error();
    auto challenge = first.request(method, headers);
    if (!challenge) return challenge.error();
    if (statusOf(*challenge) != 401) return core::makeError(std::errc::permission_denied, "no Digest challenge");
    const std::string realm = challengeField(*challenge, "realm"), nonce = challengeField(*challenge, "nonce");
    const std::string cnonce = md5Hex(nonce + target.path).substr(0, 16);
    const std::string response =
        md5Hex(md5Hex(settings.user + ":" + realm + ":" + settings.password) + ":" + nonce + ":00000001:" + cnonce +
               ":auth:" + md5Hex(method + ":" + target.path));
    const std::string authorization = "Authorization: Digest username=\"" + settings.user + "\", realm=\"" + realm +
                                      "\", nonce=\"" + nonce + "\", uri=\"" + target.path +
                                      "\", qop=auth, nc=00000001, cnonce=\"" + cnonce + "\", response=\"" + response +
                                      "\"\r\n";
    auto second = std::make_unique<Exchange>(settings, target);
    if (auto connected = second->connect(address); !connected) return connected.error();
    auto head = second->request(method, headers + authorization);
    if (!head) return head.error();
    return std::pair{std::move(second), std::move(*head)};
}

}  // namespace

std::string lookUpHostsFile(const std::filesystem::path& hosts_file, std::string_view host) {
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    const std::string wanted = lower(std::string(host));
    std::ifstream in(hosts_file);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string address, name;
        if (!(words >> address)) continue;
        while (words >> name)
            if (lower(name) == wanted) return address;
    }
    return {};
}

// Two threads: a second download need not wait for a slow peer's.
WebClient::WebClient(Settings settings) : settings_(std::move(settings)), pool_(std::make_unique<asio::thread_pool>(2)) {}

WebClient::~WebClient() { pool_->join(); }

void WebClient::post(std::function<void()> job) const { asio::post(*pool_, std::move(job)); }

core::Result<std::filesystem::path> WebClient::download(std::string_view redirector_path) const {
    const auto where = parseRedirectorPath(redirector_path);
    if (!where) return core::makeError(std::errc::invalid_argument, "not a redirector path");
    auto answered = authorizedRequest(settings_, *where, "GET", "");
    if (!answered) return answered.error();
    auto& [second, head] = *answered;
    if (statusOf(head) != 200) return core::makeError(std::errc::no_such_file_or_directory, "peer's answer");
    const auto length = contentLength(head);
    if (!length) return core::makeError(std::errc::protocol_error, "no Content-Length from the peer");
    std::error_code made;
    std::filesystem::create_directories(settings_.spool_dir, made);
    std::string spooled = (settings_.spool_dir / "relayXXXXXX").string();
    const int fd = ::mkstemp(spooled.data());
    if (fd < 0) return core::errnoError("mkstemp in " + settings_.spool_dir.string());
    ::close(fd);
    std::ofstream out(spooled, std::ios::binary | std::ios::trunc);
    if (auto copied = second->copyBody(*length, out); !copied) {
        std::error_code ignored;
        std::filesystem::remove(spooled, ignored);
        return copied.error();
    }
    return std::filesystem::path(spooled);
}

}  // namespace platform

namespace platform {

core::Result<void> checkDavShare(const WebClient::Settings& settings, const std::string& host, std::uint16_t port) {
    auto answered = authorizedRequest(settings, Target{host, port, "/"}, "PROPFIND", "Depth: 0\r\nContent-Length: 0\r\n");
    if (!answered) return answered.error();
    const int status = statusOf(answered->second);
    if (status == 401) return core::makeError(std::errc::permission_denied, "credentials refused by " + host);
    if (status != 207) return core::makeError(std::errc::protocol_error, "PROPFIND answered " + std::to_string(status));
    return core::ok();
}

}  // namespace platform
