#include "center/core/helper_signature.hpp"

#include "core/log.hpp"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Velmar::Center {
namespace {

constexpr const char* kHelperSignatureArea = "signer";
constexpr const char* kMaker = "DORVEX";

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

std::vector<unsigned char> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry of that kind must read exactly the maker's name, and there must be one.
bool fieldIsMaker(const X509_NAME* subject, int nid) {
    int found = 0;
    for (int at = X509_NAME_get_index_by_NID(subject, nid, -1); at >= 0; at = X509_NAME_get_index_by_NID(subject, nid, at)) {
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, data);
        if (length < 0) return false;
        std::string value(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
        std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
        if (value != kMaker) return false;
        ++found;
    }
    return found > 0;
}

StorePtr pinnedStore(const platform::Root& root) {
    StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    std::error_code ec;
    int pinned = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SignersDir(root), ec)) {
        const auto der = readAll(entry.path());
        const unsigned char* at = der.data();
        X509Ptr certificate(d2i_X509(nullptr, &at, static_cast<long>(der.size())));
        if (certificate && X509_STORE_add_cert(store.get(), certificate.get()) == 1) ++pinned;
    }
    if (pinned == 0) return nullptr;
    // Code signing is what the certificate is used for here, not mail.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return store;
}

}  // namespace

std::filesystem::path SignersDir(const platform::Root& root) { return root.trustDir() / "signers"; }

bool VerifyHelperSignature(const platform::Root& root, const std::filesystem::path& path) {
    auto signature_path = path;
    signature_path += ".p7s";
    const auto signature = readAll(signature_path);
    std::error_code ec;
    if (signature.empty() || !std::filesystem::is_regular_file(path, ec)) {
        core::log::warn(kHelperSignatureArea, "{} has no signature", path.filename().string());
        return false;
    }
    const StorePtr store = pinnedStore(root);
    if (!store) {
        core::log::warn(kHelperSignatureArea, "no pinned signer certificate");
        return false;
    }
    const unsigned char* at = signature.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(signature.size())));
    const auto content = readAll(path);
    BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    bool good = cms && data && CMS_verify(cms.get(), nullptr, store.get(), data.get(), nullptr, CMS_BINARY) == 1;
    if (good) {
        STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
        const X509* first = signers != nullptr && sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
        const X509_NAME* subject = first != nullptr ? X509_get_subject_name(first) : nullptr;
        good = subject != nullptr && fieldIsMaker(subject, NID_organizationName) && fieldIsMaker(subject, NID_commonName);
        sk_X509_free(signers);
    }
    ERR_clear_error();
    if (!good) core::log::warn(kHelperSignatureArea, "{} is not signed by the maker", path.filename().string());
    return good;
}

}  // namespace Velmar::Center
