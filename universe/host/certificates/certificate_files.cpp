#include "universe/host/certificates/certificate_files.hpp"

#include "core/log.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmar::Host {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool allHex(std::string_view text) {
    for (const char c : text)
        if (hexValue(c) < 0) return false;
    return true;
}

}  // namespace

core::Result<CertificateFolders> certificateFolders(const platform::Root& root) {
    auto program_data = root.programData();
    if (!program_data) return program_data.error();
    const auto cert = *program_data / "Dorvex" / "Velmar" / "Cert";
    return CertificateFolders{cert, cert / "CA"};
}

std::optional<CertificateFolders> preparePrivateFolders(const platform::Root& root, bool with_ca) {
    auto folders = certificateFolders(root);
    if (!folders) {
        core::log::warn("cert", "no certificate folder: {}", folders.error().message());
        return std::nullopt;
    }
    for (const auto* dir : {&folders->cert, with_ca ? &folders->ca : nullptr}) {
        if (dir == nullptr) continue;
        if (auto made = ensurePrivateFolder(*dir); !made) {
            core::log::warn("cert", "{}", made.error().message());
            return std::nullopt;
        }
    }
    return *folders;
}

std::string addressText(const core::RadioAddress& address) { return core::addressHex(address, false); }

std::string deviceText(const core::RadioAddress& address, DeviceCertificateIndex index) {
    return fmt::format("{}{:02x}", addressText(address), index);
}

std::string caCommonName(const core::RadioAddress& address) { return "com.dorvex.velmar." + addressText(address); }

std::optional<core::RadioAddress> parsePeerId(std::string_view text) {
    if (text.size() != 12 || !allHex(text)) return std::nullopt;
    core::RadioAddress address{};
    // Most significant byte first in the text; least significant first in the address.
    for (std::size_t i = 0; i < 6; ++i)
        address[5 - i] = static_cast<std::uint8_t>(hexValue(text[2 * i]) * 16 + hexValue(text[2 * i + 1]));
    return address;
}

bool isHexSerial(std::string_view text) { return !text.empty() && text.size() <= 32 && allHex(text); }

std::string serialText(std::uint64_t value) {
    std::string text = std::to_string(value);
    if (text.size() % 2 != 0) text.insert(text.begin(), '0');
    return text;
}

std::string MakeRandomSerial(std::uint64_t fallback, RandomFill fill) {
    std::array<std::uint8_t, 8> bytes{};
    if (!fill(bytes)) return serialText(fallback);
    return serialText(core::loadLe64(bytes.data()));
}

core::Bytes ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    core::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    return bytes;
}

core::Result<void> ensurePrivateFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(dir, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) removeEntry(dir);
    if (auto parents = platform::ensureDirectory(dir.parent_path()); !parents) return parents.error();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return core::errnoError("create folder " + dir.string());
    if (::chmod(dir.c_str(), 0700) != 0) return core::errnoError("protect folder " + dir.string());
    return core::ok();
}

core::Result<void> writePrivateFile(const std::filesystem::path& path, core::ByteView bytes) {
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) return core::errnoError("create " + temporary);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool written = done == bytes.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
        ::unlink(temporary.c_str());
        return core::makeError(std::errc::io_error, "write " + path.string());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto error = core::errnoError("rename to " + path.string());
        ::unlink(temporary.c_str());
        return error;
    }
    return core::ok();
}

void removeEntry(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // removes a link itself, never what it points to
}

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

core::Result<void> moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return core::errnoError("move to " + to.string());
    return core::ok();
}

core::Result<WorkFolder> WorkFolder::create(const std::filesystem::path& parent) {
    std::string pattern = (parent / ".work-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return core::errnoError("create work folder in " + parent.string());
    return WorkFolder(pattern);
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

WorkFolder::~WorkFolder() {
    if (!path_.empty()) removeEntry(path_);
}

}  // namespace Velmar::Host
