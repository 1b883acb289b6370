#pragma once

#include "center/receiver/session_streams.hpp"
#include "core/bytes.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace Velmar::Http::Receiver {

class Pairing;

// How a verified sender's "ekey" becomes its session key. Senders wrap that key by a step of
// their maker's that this receiver does not have, so the shipped build has no step and its
// senders pair but set up no streams. Called on the strand of the sender's connection.
class StreamKeyStep {
public:
    virtual ~StreamKeyStep() = default;
    // The session key `ekey` carries for the pairing; nothing when it carries none.
    virtual std::optional<SessionKey> SessionKeyOf(const Pairing& pairing, core::ByteView ekey) = 0;
};

// The step of test senders: "ekey" is the AES key wrap (RFC 3394) of the session key under a
// 16-byte test key, 24 bytes, followed by 48 zero bytes.
class TestStreamKeyStep : public StreamKeyStep {
public:
    static constexpr std::size_t kWrappedLength = 24;
    static constexpr std::size_t kEkeyLength = 72;

    // Reads the test key from its file; an error unless the file holds exactly 16 bytes.
    static core::Result<std::shared_ptr<TestStreamKeyStep>> load(const std::filesystem::path& key_file);
    explicit TestStreamKeyStep(const SessionKey& key) : key_(key) {}
    ~TestStreamKeyStep() override;

    std::optional<SessionKey> SessionKeyOf(const Pairing& pairing, core::ByteView ekey) override;

private:
    SessionKey key_;
};

}  // namespace Velmar::Http::Receiver
