#include "center/receiver/installation_key.hpp"

#include "core/log.hpp"
#include "platform/random.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Velmar::Http::Receiver {
namespace {

using Seed = std::array<std::uint8_t, crypto_sign_SEEDBYTES>;

core::Result<void> writeSeed(const std::filesystem::path& seed_file, const Seed& seed) {
    std::error_code ec;
    std::filesystem::create_directories(seed_file.parent_path(), ec);
    const auto temp = seed_file.string() + ".new";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return core::errnoError("open " + temp);
    const bool written = ::write(fd, seed.data(), seed.size()) == static_cast<ssize_t>(seed.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), seed_file.c_str()) != 0) {
        auto error = core::errnoError("write " + seed_file.string());
        ::unlink(temp.c_str());
        return error;
    }
    return core::ok();
}

}  // namespace

core::Result<InstallationKey> loadInstallationKey(const std::filesystem::path& seed_file) {
    if (sodium_init() < 0) return core::makeError(std::errc::not_supported, "sodium_init");
    Seed seed{};
    std::ifstream in(seed_file, std::ios::binary);
    const std::vector<char> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stored.size() == seed.size()) {
        std::copy(stored.begin(), stored.end(), seed.begin());
    } else {
        if (in.is_open()) core::log::warn("receiver", "key seed file of {} bytes replaced", stored.size());
        if (auto drawn = platform::randomBytes(seed); !drawn) return drawn.error();
        if (auto written = writeSeed(seed_file, seed); !written) return written.error();
    }
    InstallationKey key;
    crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
    sodium_memzero(seed.data(), seed.size());
    return key;
}

}  // namespace Velmar::Http::Receiver
