#include "platform/trust_store.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <fstream>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};

std::string firstEntry(const X509_NAME* subject, int nid) {
    const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (index < 0) return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) return {};
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

std::string hexText(core::ByteView bytes) {
    std::string text;
    for (const auto byte : bytes) text += fmt::format("{:02x}", byte);
    return text;
}

core::Result<core::Bytes> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return core::makeError(std::errc::io_error, "open " + path.string());
    core::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return core::makeError(std::errc::io_error, "read " + path.string());
    return bytes;
}

// Written beside the target and renamed over it, so a reader never sees half a certificate.
core::Result<void> writeFileAtomically(const std::filesystem::path& path, core::ByteView bytes) {
    const auto temporary = path.parent_path() / ("." + path.filename().string() + ".new");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return core::errnoError("create " + temporary.string());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            auto error = core::errnoError("write " + temporary.string());
            ::close(fd);
            ::unlink(temporary.c_str());
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        auto error = core::errnoError("commit " + temporary.string());
        ::unlink(temporary.c_str());
        return error;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto error = core::errnoError("rename " + temporary.string());
        ::unlink(temporary.c_str());
        return error;
    }
    return core::ok();
}

}  // namespace

core::Result<TrustedCertificate> describeCertificate(core::ByteView der) {
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate || cursor != der.data() + der.size())
        return core::makeError(std::errc::invalid_argument, "parse certificate");

    TrustedCertificate described;
    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        described.name = firstEntry(subject, nid);
        if (!described.name.empty()) break;
    }

    std::unique_ptr<BIGNUM, BnFree> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr));
    if (!serial) return core::makeError(std::errc::invalid_argument, "certificate serial");
    described.serial.resize(static_cast<std::size_t>(BN_num_bytes(serial.get())));
    BN_bn2bin(serial.get(), described.serial.data());
    described.der.assign(der.begin(), der.end());
    return described;
}

TrustStore::TrustStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

TrustStore TrustStore::forRoot(const Root& root) { return TrustStore(root.trustDir() / "root"); }

core::Result<void> TrustStore::add(core::ByteView der) {
    if (auto described = describeCertificate(der); !described) return described.error();
    if (auto made = ensureDirectory(dir_); !made) return made.error();

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_Digest(der.data(), der.size(), digest, &digest_length, EVP_sha256(), nullptr) != 1)
        return core::makeError(std::errc::io_error, "hash certificate");
    return writeFileAtomically(dir_ / (hexText(core::ByteView(digest, digest_length)) + ".der"), der);
}

core::Result<std::vector<TrustStore::Entry>> TrustStore::entriesNamed(std::string_view name) const {
    std::vector<Entry> entries;
    std::error_code ec;
    if (!std::filesystem::exists(dir_, ec)) return entries;
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".der" || !it->is_regular_file(ec)) continue;
        auto bytes = readFile(it->path());
        if (!bytes) continue;
        // Something that is not a certificate is not trusted, whatever put it there.
        auto described = describeCertificate(*bytes);
        if (!described || described->name != name) continue;
        entries.push_back(Entry{it->path(), std::move(*described)});
    }
    if (ec) return core::Error{ec, "list " + dir_.string()};
    return entries;
}

core::Result<std::vector<TrustedCertificate>> TrustStore::findByName(std::string_view name) const {
    auto entries = entriesNamed(name);
    if (!entries) return entries.error();
    std::vector<TrustedCertificate> found;
    for (auto& entry : *entries) found.push_back(std::move(entry.certificate));
    return found;
}

core::Result<std::size_t> TrustStore::remove(std::string_view name) {
    auto entries = entriesNamed(name);
    if (!entries) return entries.error();
    std::size_t removed = 0;
    for (const auto& entry : *entries) {
        std::error_code ec;
        const bool gone = std::filesystem::remove(entry.file, ec);
        if (ec) return core::Error{ec, "delete " + entry.file.string()};
        if (gone) ++removed;
    }
    return removed;
}

}  // namespace platform
