#include "platform/sim/fake_dns_sd.hpp"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::sim {
namespace {

// The TXT record reference is the library's opaque storage: the fake keeps its id there.
std::uintptr_t idOf(const TXTRecordRef* record) {
    std::uintptr_t id = 0;
    std::memcpy(&id, record->PrivateData, sizeof id);
    return id;
}

FakeDnsSd::Call named(const char* function) {
    FakeDnsSd::Call call;
    call.function = function;
    return call;
}

}  // namespace

bool FakeDnsSd::record(Call call) {
    const auto failing = failing_.find(call.function);
    calls_.push_back(std::move(call));
    if (failing == failing_.end()) return false;
    if (--failing->second > 0) return false;
    failing_.erase(failing);
    return true;
}

FakeDnsSd::Txt* FakeDnsSd::find(const TXTRecordRef* record) {
    const auto found = txts_.find(idOf(record));
    return found == txts_.end() ? nullptr : &found->second;
}

DNSServiceErrorType FakeDnsSd::DNSServiceRegister(DNSServiceRef* ref, DNSServiceFlags, std::uint32_t,
                                                  const char* name, const char* type, const char*, const char*,
                                                  std::uint16_t port_network_order, std::uint16_t txt_length,
                                                  const void* txt, DNSServiceRegisterReply callback, void* context) {
    std::lock_guard lock(mutex_);
    const auto* bytes = static_cast<const std::uint8_t*>(txt);
    Registration registration{name, type, ntohs(port_network_order), {bytes, bytes + txt_length}};
    auto call = named("DNSServiceRegister");
    call.name = registration.name;
    call.type = registration.type;
    call.port = registration.port;
    call.txt = registration.txt;
    if (record(std::move(call))) return kDNSServiceErr_NoMemory;
    const int socket = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (socket < 0) return kDNSServiceErr_NoMemory;
    const auto id = next_id_++;
    registrations_.emplace(id, Live{std::move(registration), callback, context, socket, {}});
    *ref = reinterpret_cast<DNSServiceRef>(id);
    return kDNSServiceErr_NoError;
}

FakeDnsSd::~FakeDnsSd() {
    for (const auto& [id, live] : registrations_) ::close(live.socket);
}

int FakeDnsSd::DNSServiceRefSockFD(DNSServiceRef ref) {
    std::lock_guard lock(mutex_);
    const auto found = registrations_.find(reinterpret_cast<std::uintptr_t>(ref));
    return found == registrations_.end() ? -1 : found->second.socket;
}

DNSServiceErrorType FakeDnsSd::DNSServiceProcessResult(DNSServiceRef ref) {
    std::unique_lock lock(mutex_);
    const auto found = registrations_.find(reinterpret_cast<std::uintptr_t>(ref));
    if (found == registrations_.end()) {
        // The system library frees the reference; it fails an assertion or worse on this call.
        record(named("DNSServiceProcessResult on a released reference"));
        return kDNSServiceErr_BadReference;
    }
    auto& live = found->second;
    std::uint64_t count = 0;
    if (::read(live.socket, &count, sizeof count) != static_cast<ssize_t>(sizeof count) || live.replies.empty())
        return kDNSServiceErr_NoError;
    const auto error = live.replies.front();
    live.replies.erase(live.replies.begin());
    const auto callback = live.callback;
    void* context = live.context;
    const auto name = live.registration.name;
    const auto type = live.registration.type;
    // The callback may deallocate the registration.
    lock.unlock();
    if (callback) callback(ref, 0, error, name.c_str(), type.c_str(), "local.", context);
    return kDNSServiceErr_NoError;
}

bool FakeDnsSd::reportReply(const std::string& type, DNSServiceErrorType error) {
    std::lock_guard lock(mutex_);
    for (auto& [id, live] : registrations_) {
        if (live.registration.type != type) continue;
        live.replies.push_back(error);
        const std::uint64_t one = 1;
        return ::write(live.socket, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
    }
    return false;
}

void FakeDnsSd::DNSServiceRefDeallocate(DNSServiceRef ref) {
    std::lock_guard lock(mutex_);
    const auto id = reinterpret_cast<std::uintptr_t>(ref);
    const auto found = registrations_.find(id);
    auto call = named("DNSServiceRefDeallocate");
    if (found != registrations_.end()) {
        call.name = found->second.registration.name;
        call.type = found->second.registration.type;
        ::close(found->second.socket);
        registrations_.erase(found);
    }
    record(std::move(call));
}

void FakeDnsSd::TXTRecordCreate(TXTRecordRef* record_ref, std::uint16_t buffer_length, void* buffer) {
    std::lock_guard lock(mutex_);
    record(named("TXTRecordCreate"));
    const auto id = next_id_++;
    txts_.emplace(id, Txt{static_cast<std::uint8_t*>(buffer), buffer_length, 0});
    std::memset(record_ref->PrivateData, 0, sizeof record_ref->PrivateData);
    std::memcpy(record_ref->PrivateData, &id, sizeof id);
}

DNSServiceErrorType FakeDnsSd::TXTRecordSetValue(TXTRecordRef* record_ref, const char* key, std::uint8_t value_size,
                                                 const void* value) {
    std::lock_guard lock(mutex_);
    const auto* text = static_cast<const char*>(value);
    const std::string value_text = text ? std::string(text, value_size) : std::string();
    auto call = named("TXTRecordSetValue");
    call.key = key;
    call.value = value_text;
    if (record(std::move(call))) return kDNSServiceErr_NoMemory;
    Txt* txt = find(record_ref);
    if (txt == nullptr) return kDNSServiceErr_BadReference;
    const std::string entry = std::string(key) + "=" + value_text;
    if (entry.size() > 255 || txt->length + 1 + entry.size() > txt->capacity) return kDNSServiceErr_NoMemory;
    txt->buffer[txt->length] = static_cast<std::uint8_t>(entry.size());
    std::memcpy(txt->buffer + txt->length + 1, entry.data(), entry.size());
    txt->length = static_cast<std::uint16_t>(txt->length + 1 + entry.size());
    return kDNSServiceErr_NoError;
}

std::uint16_t FakeDnsSd::TXTRecordGetLength(const TXTRecordRef* record_ref) {
    std::lock_guard lock(mutex_);
    record(named("TXTRecordGetLength"));
    const Txt* txt = find(record_ref);
    return txt ? txt->length : 0;
}

const void* FakeDnsSd::TXTRecordGetBytesPtr(const TXTRecordRef* record_ref) {
    std::lock_guard lock(mutex_);
    record(named("TXTRecordGetBytesPtr"));
    const Txt* txt = find(record_ref);
    return txt ? txt->buffer : nullptr;
}

void FakeDnsSd::TXTRecordDeallocate(TXTRecordRef* record_ref) {
    std::lock_guard lock(mutex_);
    record(named("TXTRecordDeallocate"));
    txts_.erase(idOf(record_ref));
}

void FakeDnsSd::failCall(const std::string& function, int occurrence) {
    std::lock_guard lock(mutex_);
    failing_[function] = occurrence;
}

std::vector<FakeDnsSd::Call> FakeDnsSd::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeDnsSd::callNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& call : calls_) names.push_back(call.function);
    return names;
}

void FakeDnsSd::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<FakeDnsSd::Registration> FakeDnsSd::registrations() const {
    std::lock_guard lock(mutex_);
    std::vector<Registration> live;
    for (const auto& [id, registration] : registrations_) live.push_back(registration.registration);
    return live;
}

std::size_t FakeDnsSd::liveTxtRecords() const {
    std::lock_guard lock(mutex_);
    return txts_.size();
}

}  // namespace platform::sim
