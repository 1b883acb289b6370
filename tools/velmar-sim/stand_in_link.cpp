#include "tools/velmar-sim/stand_in_link.hpp"

#include "platform/sim/sim_control_server.hpp"

#include <cstdio>

namespace velmar_sim {

int forwardToStandIn(const std::string& stand_in, const Args& words, const platform::Root& root) {
    if (words.empty()) return 2;
    std::string line;
    for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
    auto reply = platform::sim::sendSimControl(platform::sim::simControlPath(root, stand_in), line);
    if (!reply) {
        std::fprintf(stderr, "velmar-sim: %s\n", reply.error().message().c_str());
        return 1;
    }
    // The first line says ok or error; the rest is the answer.
    const auto end = reply->find('\n');
    const std::string status = reply->substr(0, end);
    if (status != "ok") {
        std::fprintf(stderr, "velmar-sim: %s\n", status.c_str());
        return 1;
    }
    if (end != std::string::npos) std::fputs(reply->c_str() + end + 1, stdout);
    return 0;
}

}  // namespace velmar_sim
