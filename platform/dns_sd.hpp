#pragma once

#include <dns_sd.h>

#include <memory>

namespace platform {

// The calls of the DNS-SD library the receiver advertises itself with, named and typed as the
// library declares them. The library is bound at run time: a machine without it runs the
// receiver unadvertised. A registration's reply (its callback) comes only through
// DNSServiceProcessResult, once the registration's socket is readable.
class DnsSd {
public:
    virtual ~DnsSd() = default;
    virtual DNSServiceErrorType DNSServiceRegister(DNSServiceRef* ref, DNSServiceFlags flags,
                                                   std::uint32_t interface_index, const char* name,
                                                   const char* type, const char* domain, const char* host,
                                                   std::uint16_t port_network_order, std::uint16_t txt_length,
                                                   const void* txt, DNSServiceRegisterReply callback,
                                                   void* context) = 0;
    virtual void DNSServiceRefDeallocate(DNSServiceRef ref) = 0;
    // The socket that turns readable when a reply waits; the library owns and closes it.
    virtual int DNSServiceRefSockFD(DNSServiceRef ref) = 0;
    // Reads the waiting reply and calls the registration's callback on this thread.
    virtual DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef ref) = 0;
    virtual void TXTRecordCreate(TXTRecordRef* record, std::uint16_t buffer_length, void* buffer) = 0;
    virtual DNSServiceErrorType TXTRecordSetValue(TXTRecordRef* record, const char* key, std::uint8_t value_size,
                                                  const void* value) = 0;
    virtual std::uint16_t TXTRecordGetLength(const TXTRecordRef* record) = 0;
    virtual const void* TXTRecordGetBytesPtr(const TXTRecordRef* record) = 0;
    virtual void TXTRecordDeallocate(TXTRecordRef* record) = 0;
};

// The system's library, loaded by its soname with every call looked up by name; null (and
// logged) when it is missing or lacks one of the calls.
std::unique_ptr<DnsSd> loadSystemDnsSd();

}  // namespace platform
