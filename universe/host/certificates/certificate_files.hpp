#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/result.hpp"
#include "platform/random.hpp"
#include "platform/root.hpp"
#include "universe/host/certificates/certificate_engine.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Names and folders of the certificate files, and the file handling that keeps keys private.
namespace Velmar::Host {

struct CertificateFolders {
    std::filesystem::path cert;  // ProgramData\Dorvex\Velmar\Cert
    std::filesystem::path ca;    // its subfolder CA
};

// Resolves the folders below the root's ProgramData; creates neither.
core::Result<CertificateFolders> certificateFolders(const platform::Root& root);
// Resolves the folders and makes the Cert folder (and, when asked, the CA folder) private, as
// every operation does before it touches them; logs and answers nothing when that fails.
std::optional<CertificateFolders> preparePrivateFolders(const platform::Root& root, bool with_ca);

// Twelve lower-case hex digits, most significant byte first.
std::string addressText(const core::RadioAddress& address);
// The address text and two hex digits of the index: also the device's host name after "velmar".
std::string deviceText(const core::RadioAddress& address, DeviceCertificateIndex index);
// The common name of a radio's certificate authority, also its name in the trust store.
std::string caCommonName(const core::RadioAddress& address);

// A peer id from the other side: exactly twelve hex digits in either case, else nothing.
std::optional<core::RadioAddress> parsePeerId(std::string_view text);
// A serial from the other side: one to 32 hex digits in either case.
bool isHexSerial(std::string_view text);

// A 64-bit value in decimal, with one "0" in front when the digit count is odd: the tool reads
// the same digits as hex from the serial file and wants whole bytes.
std::string serialText(std::uint64_t value);
using RandomFill = core::Result<void> (*)(std::span<std::uint8_t>);
// The serial text of eight random bytes, or of the fallback when the random source fails.
std::string MakeRandomSerial(std::uint64_t fallback, RandomFill fill = platform::randomBytes);

// The whole file, empty when it cannot be opened or read.
core::Bytes ReadWholeFile(const std::filesystem::path& path);

// Creates the folder readable by this user only (0700), first removing a file or link that
// stands in its place; an existing folder is narrowed to 0700.
core::Result<void> ensurePrivateFolder(const std::filesystem::path& dir);
// Writes the file readable by this user only (0600), whole or not at all.
core::Result<void> writePrivateFile(const std::filesystem::path& path, core::ByteView bytes);
// Removes a file, a link or a folder with its contents, never following links.
void removeEntry(const std::filesystem::path& path);
bool isRegularFile(const std::filesystem::path& path);
// Renames, failing when the target exists.
core::Result<void> moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// A private folder (0700, fresh name) for the working files of one run of the tool, removed with
// everything in it when the object goes.
class WorkFolder {
public:
    static core::Result<WorkFolder> create(const std::filesystem::path& parent);
    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&&) = delete;
    ~WorkFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace Velmar::Host
