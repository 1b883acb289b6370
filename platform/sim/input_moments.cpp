#include "platform/sim/input_moments.hpp"

#include "platform/sim/sim_control_server.hpp"

#include <time.h>

namespace platform::sim {
namespace {

// As many as the drivers keep records.
constexpr std::size_t kMomentsKept = 4096;

}  // namespace

void InputMoments::note(Kind kind) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::lock_guard lock(mutex_);
    auto& moments = moments_[static_cast<std::size_t>(kind)];
    if (moments.size() == kMomentsKept) moments.erase(moments.begin());
    moments.push_back(static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
}

std::optional<std::string> InputMoments::command(const std::vector<std::string>& words) const {
    if (words.size() != 2 || words[0] != "moments") return std::nullopt;
    if (words[1] != "fed" && words[1] != "injected") return simReplyError("unknown moments " + words[1]);
    std::string body;
    std::lock_guard lock(mutex_);
    for (const std::int64_t moment : moments_[static_cast<std::size_t>(words[1] == "fed" ? Kind::fed : Kind::injected)])
        body += std::to_string(moment) + "\n";
    return simReplyOk(body);
}

}  // namespace platform::sim
