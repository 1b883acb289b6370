#pragma once

#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tests {

// Two network namespaces joined by a veth pair, made for one test and removed with this object:
// the server's end holds 10.77.N.1/24, the client's 10.77.N.2/24, both up. Programs run in a
// namespace through `ip netns exec`. Making namespaces takes root.
class VethPair {
public:
    struct End {
        std::string ns;
        std::string device;
        std::array<std::uint8_t, 4> ipv4{};
        std::string ipv4_text;
        std::uint64_t luid = 0;  // as the engine's adapter table names the device
    };

    // Why no namespaces can be made here; empty when they can.
    static std::string unavailableReason();
    static core::Result<std::unique_ptr<VethPair>> create();
    ~VethPair();
    VethPair(const VethPair&) = delete;
    VethPair& operator=(const VethPair&) = delete;

    const End& server() const { return server_; }
    const End& client() const { return client_; }
    // The path of `ip`, which runs a program in a namespace: ip netns exec NS program args...
    static std::string ipProgram();
    // Runs `ip` with the arguments; an error names the command when it fails.
    static core::Result<std::string> ip(const std::vector<std::string>& args);
    // A command's output and errors when run in the namespace, or why it did not run.
    static std::string runIn(const std::string& ns, const std::vector<std::string>& words);

private:
    VethPair() = default;

    End server_;
    End client_;
};

}  // namespace tests
