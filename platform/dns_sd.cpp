#include "platform/dns_sd.hpp"

#include "core/log.hpp"

#include <dlfcn.h>

namespace platform {
namespace {

constexpr char kDnsSdArea[] = "dns-sd";
// Avahi's compatibility library; the soname, so that only a library of this interface version
// is ever bound.
constexpr char kSoname[] = "libdns_sd.so.1";

class SystemDnsSd : public DnsSd {
public:
    static std::unique_ptr<SystemDnsSd> load() {
        void* library = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            core::log::info(kDnsSdArea, "no DNS-SD library ({}): the receiver runs unadvertised", ::dlerror());
            return nullptr;
        }
        std::unique_ptr<SystemDnsSd> bound(new SystemDnsSd(library));
        const bool complete = bound->bind(bound->register_, "DNSServiceRegister") &&
                              bound->bind(bound->deallocate_ref_, "DNSServiceRefDeallocate") &&
                              bound->bind(bound->sock_fd_, "DNSServiceRefSockFD") &&
                              bound->bind(bound->process_result_, "DNSServiceProcessResult") &&
                              bound->bind(bound->create_, "TXTRecordCreate") &&
                              bound->bind(bound->set_value_, "TXTRecordSetValue") &&
                              bound->bind(bound->length_, "TXTRecordGetLength") &&
                              bound->bind(bound->bytes_, "TXTRecordGetBytesPtr") &&
                              bound->bind(bound->deallocate_txt_, "TXTRecordDeallocate");
        if (!complete) return nullptr;
        core::log::info(kDnsSdArea, "DNS-SD from {}", kSoname);
        return bound;
    }

    // The library stays loaded for the life of the process: the D-Bus library it brings keeps
    // process-wide state (the shared bus connection) that an unload would orphan.
    SystemDnsSd(const SystemDnsSd&) = delete;
    SystemDnsSd& operator=(const SystemDnsSd&) = delete;

    DNSServiceErrorType DNSServiceRegister(DNSServiceRef* ref, DNSServiceFlags flags, std::uint32_t interface_index,
                                           const char* name, const char* type, const char* domain, const char* host,
                                           std::uint16_t port_network_order, std::uint16_t txt_length,
                                           const void* txt, DNSServiceRegisterReply callback,
                                           void* context) override {
        return register_(ref, flags, interface_index, name, type, domain, host, port_network_order, txt_length, txt,
                         callback, context);
    }
    void DNSServiceRefDeallocate(DNSServiceRef ref) override { deallocate_ref_(ref); }
    int DNSServiceRefSockFD(DNSServiceRef ref) override { return sock_fd_(ref); }
    DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef ref) override { return process_result_(ref); }
    void TXTRecordCreate(TXTRecordRef* record, std::uint16_t buffer_length, void* buffer) override {
        create_(record, buffer_length, buffer);
    }
    DNSServiceErrorType TXTRecordSetValue(TXTRecordRef* record, const char* key, std::uint8_t value_size,
                                          const void* value) override {
        return set_value_(record, key, value_size, value);
    }
    std::uint16_t TXTRecordGetLength(const TXTRecordRef* record) override { return length_(record); }
    const void* TXTRecordGetBytesPtr(const TXTRecordRef* record) override { return bytes_(record); }
    void TXTRecordDeallocate(TXTRecordRef* record) override { deallocate_txt_(record); }

private:
    explicit SystemDnsSd(void* library) : library_(library) {}

    template <class Function>
    bool bind(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(::dlsym(library_, name));
        if (function == nullptr) core::log::warn(kDnsSdArea, "{} lacks {}: the receiver runs unadvertised", kSoname, name);
        return function != nullptr;
    }

    void* library_;
    decltype(::DNSServiceRegister)* register_ = nullptr;
    decltype(::DNSServiceRefDeallocate)* deallocate_ref_ = nullptr;
    decltype(::DNSServiceRefSockFD)* sock_fd_ = nullptr;
    decltype(::DNSServiceProcessResult)* process_result_ = nullptr;
    decltype(::TXTRecordCreate)* create_ = nullptr;
    decltype(::TXTRecordSetValue)* set_value_ = nullptr;
    decltype(::TXTRecordGetLength)* length_ = nullptr;
    decltype(::TXTRecordGetBytesPtr)* bytes_ = nullptr;
    decltype(::TXTRecordDeallocate)* deallocate_txt_ = nullptr;
};

}  // namespace

std::unique_ptr<DnsSd> loadSystemDnsSd() { return SystemDnsSd::load(); }

}  // namespace platform
