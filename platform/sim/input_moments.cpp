#include "platform/sim/input_moments.hpp"

#include "platform/sim/sim_control_server.hpp"

#include <algorithm>
#include <exception>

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
    ++noted_[static_cast<std::size_t>(kind)];
}

std::optional<std::string> InputMoments::command(const std::vector<std::string>& words) const {
    if (words.size() < 2 || words.size() > 3 || words[0] != "moments") return std::nullopt;
    if (words[1] != "fed" && words[1] != "injected") return simReplyError("unknown moments " + words[1]);
    std::uint64_t after = 0;
    if (words.size() == 3) {
        try {
            after = std::stoull(words[2]);
        } catch (const std::exception&) {
            return simReplyError("moments take a count");
        }
    }
    const auto kind = static_cast<std::size_t>(words[1] == "fed" ? Kind::fed : Kind::injected);
    std::vector<std::int64_t> moments;
    {
        // Only the copy is made under the lock: a driver that notes a moment meanwhile must not
        // wait for the reply to be written, or the asking would delay what it measures.
        std::lock_guard lock(mutex_);
        const std::uint64_t first_kept = noted_[kind] - moments_[kind].size();
        const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(
            after > first_kept ? after - first_kept : 0, moments_[kind].size()));
        moments.assign(moments_[kind].begin() + static_cast<std::ptrdiff_t>(skip), moments_[kind].end());
    }
    std::string body;
    for (const std::int64_t moment : moments) body += std::to_string(moment) + "\n";
    return simReplyOk(body);
}

}  // namespace platform::sim
