#pragma once

#include "platform/dns_sd.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::sim {

// A DNS-SD library that tests script: it records every call with its arguments, builds TXT
// records as the real library does (length-prefixed "key=value" strings in a caller's buffer),
// keeps the registrations that are alive, and fails the chosen occurrence of a call. Each
// registration has a socket (an eventfd) that turns readable when the test reports a reply; its
// callback runs in DNSServiceProcessResult. Socket and reply calls are not recorded.
class FakeDnsSd : public DnsSd {
public:
    struct Call {
        std::string function;
        // DNSServiceRegister: instance name, service type, port in host order, TXT bytes.
        std::string name;
        std::string type;
        std::uint16_t port = 0;
        std::vector<std::uint8_t> txt;
        // TXTRecordSetValue: key and value.
        std::string key;
        std::string value;
    };
    struct Registration {
        std::string name;
        std::string type;
        std::uint16_t port = 0;
        std::vector<std::uint8_t> txt;
    };

    ~FakeDnsSd() override;

    DNSServiceErrorType DNSServiceRegister(DNSServiceRef* ref, DNSServiceFlags flags, std::uint32_t interface_index,
                                           const char* name, const char* type, const char* domain, const char* host,
                                           std::uint16_t port_network_order, std::uint16_t txt_length,
                                           const void* txt, DNSServiceRegisterReply callback,
                                           void* context) override;
    void DNSServiceRefDeallocate(DNSServiceRef ref) override;
    int DNSServiceRefSockFD(DNSServiceRef ref) override;
    DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef ref) override;
    void TXTRecordCreate(TXTRecordRef* record, std::uint16_t buffer_length, void* buffer) override;
    DNSServiceErrorType TXTRecordSetValue(TXTRecordRef* record, const char* key, std::uint8_t value_size,
                                          const void* value) override;
    std::uint16_t TXTRecordGetLength(const TXTRecordRef* record) override;
    const void* TXTRecordGetBytesPtr(const TXTRecordRef* record) override;
    void TXTRecordDeallocate(TXTRecordRef* record) override;

    // The daemon answers the live registration of `type`: its socket turns readable and the next
    // DNSServiceProcessResult calls its callback with `error`. False when none is live.
    bool reportReply(const std::string& type, DNSServiceErrorType error);
    // The `occurrence`-th later call of `function` (1: the next one) fails.
    void failCall(const std::string& function, int occurrence = 1);
    std::vector<Call> calls() const;
    // Function names only, in call order.
    std::vector<std::string> callNames() const;
    void clearCalls();
    // Registrations not yet deallocated, in registration order.
    std::vector<Registration> registrations() const;
    // TXT records created and not yet deallocated.
    std::size_t liveTxtRecords() const;

private:
    struct Txt {
        std::uint8_t* buffer = nullptr;
        std::uint16_t capacity = 0;
        std::uint16_t length = 0;
    };

    // Counts the call and tells whether it is the one to fail; mutex held.
    bool record(Call call);
    Txt* find(const TXTRecordRef* record);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<std::string, int> failing_;
    struct Live {
        Registration registration;
        DNSServiceRegisterReply callback = nullptr;
        void* context = nullptr;
        int socket = -1;
        std::vector<DNSServiceErrorType> replies;
    };
    std::map<std::uintptr_t, Live> registrations_;
    std::map<std::uintptr_t, Txt> txts_;
    std::uintptr_t next_id_ = 1;
};

}  // namespace platform::sim
