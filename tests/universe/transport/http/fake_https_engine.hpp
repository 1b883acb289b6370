#pragma once

#include "universe/transport/http/digest_nonce_registry.hpp"
#include "universe/transport/http/https_engine.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <optional>
#include <thread>

namespace tests {

// The engine as the HTTPS server sees it: a mode, a served folder, an io_context on a thread of
// its own for the listen retry, a nonce registry, and a count of lock-table clears.
class FakeHttpsEngine : public Velmar::Http::HttpsEngine {
public:
    FakeHttpsEngine(std::filesystem::path share_root, core::OperatingMode mode = core::OperatingMode::MODE_SERVER,
                    Velmar::Http::DigestNonceRegistry::RandomSource random = {})
        : nonces(Velmar::Http::DigestNonceRegistry::kDefaultLifetime, {}, std::move(random)),
          share_root_(std::move(share_root)), mode_(mode), work_(context_.get_executor()),
          thread_([this] { context_.run(); }) {}
    ~FakeHttpsEngine() override {
        work_.reset();
        context_.stop();
        thread_.join();
    }

    core::OperatingMode mode() const override { return mode_; }
    std::filesystem::path shareRoot() const override { return share_root_; }
    Velmar::Http::PeerIdentity peerIdentity(int slot) const override {
        return {{0x5f, 0x4e, 0x3d, 0x2c, 0x1b, 0x0a}, static_cast<std::uint8_t>(slot)};
    }
    Velmar::Http::DigestNonceRegistry& digestNonces() override { return nonces; }
    asio::any_io_executor executor() override { return context_.get_executor(); }
    void clearLocks() override { ++lock_clears; }

    Velmar::Http::DigestNonceRegistry nonces;
    std::atomic<int> lock_clears{0};

private:
    std::filesystem::path share_root_;
    core::OperatingMode mode_;
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace tests
