#include "center/receiver/installation_key.hpp"

#include "core/log.hpp"
#include "platform/random.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Velmar::Http::Receiver {
namespace {

using Seed = std::array<std::uint8_t, crypto_sign_SEEDBYTES>;

constexpr std::size_t kUuidTextLength = 36;

// Written whole or not at all, readable by the user alone.
core::Result<void> writeSecretFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const auto temp = file.string() + ".new";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return core::errnoError("open " + temp);
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        auto error = core::errnoError("write " + file.string());
        ::unlink(temp.c_str());
        return error;
    }
    return core::ok();
}

std::vector<char> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool isUuidText(const std::string& text) {
    if (text.size() != kUuidTextLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

core::Result<std::string> loadStoredUuid(const std::filesystem::path& file) {
    const auto stored = readFile(file);
    std::string text(stored.begin(), stored.end());
    if (isUuidText(text)) return text;
    auto uuid = platform::newUuid();
    if (!uuid) return uuid.error();
    text = platform::uuidText(*uuid);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (auto written = writeSecretFile(file, {bytes, text.size()}); !written) return written.error();
    return text;
}

}  // namespace

std::filesystem::path pairingIdFile(const std::filesystem::path& seed_file) {
    return seed_file.parent_path() / (seed_file.stem().string() + ".pairing-id");
}

std::filesystem::path displayIdFile(const std::filesystem::path& seed_file) {
    return seed_file.parent_path() / (seed_file.stem().string() + ".display-id");
}

core::Result<InstallationKey> loadInstallationKey(const std::filesystem::path& seed_file) {
    if (sodium_init() < 0) return core::makeError(std::errc::not_supported, "sodium_init");
    Seed seed{};
    const std::vector<char> stored = readFile(seed_file);
    if (stored.size() == seed.size()) {
        std::copy(stored.begin(), stored.end(), seed.begin());
    } else {
        if (std::filesystem::exists(seed_file)) core::log::warn("receiver", "key seed file of {} bytes replaced", stored.size());
        if (auto drawn = platform::randomBytes(seed); !drawn) return drawn.error();
        if (auto written = writeSecretFile(seed_file, seed); !written) return written.error();
    }
    auto pairing_id = loadStoredUuid(pairingIdFile(seed_file));
    if (!pairing_id) return pairing_id.error();
    auto display_id = loadStoredUuid(displayIdFile(seed_file));
    if (!display_id) return display_id.error();
    InstallationKey key;
    key.pairing_id = std::move(*pairing_id);
    key.display_id = std::move(*display_id);
    crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
    sodium_memzero(seed.data(), seed.size());
    return key;
}

}  // namespace Velmar::Http::Receiver
