#include "center/receiver/param_response.hpp"

#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/request/http_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace Velmar::Http::Receiver {
namespace {

constexpr double kSilence = -144.0;
constexpr double kLowest = -30.0;
constexpr double kUnreadLevel = -20.0;

bool asksForVolume(std::string_view body) {
    return body.starts_with("volume\r\n") || (body.size() >= 10 && body.find("\r\nvolume\r\n") != std::string_view::npos);
}

// The number after "volume: ", read the way a "%f" conversion reads it.
std::optional<double> volumeLevel(std::string_view body) {
    constexpr std::string_view kPrefix = "volume: ";
    if (!body.starts_with(kPrefix)) return std::nullopt;
    body.remove_prefix(kPrefix.size());
    while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    double level = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), level);
    if (error != std::errc() || std::isnan(level)) return std::nullopt;
    return level;
}

}  // namespace

int AccessSystemVolume(platform::SystemVolume* volume, bool set, int& percent) {
    if (!volume) return -1;
    if (set) return volume->set(percent) ? 0 : -1;
    const auto read = volume->get();
    if (!read) return -1;
    percent = *read;
    return 0;
}

double ParamResponse::LevelOf(int percent) {
    if (percent <= 0) return kSilence;
    if (percent >= 100) return 0.0;
    return std::clamp(percent * 30.0 / 100.0 - 30.0, kLowest, 0.0);
}

int ParamResponse::PercentOf(double level) {
    if (level <= kSilence) return 0;
    if (level >= 0.0) return 100;
    return std::clamp(static_cast<int>((level - kLowest) * 100.0 / 30.0), 0, 100);
}

ParamResponse::ParamResponse(ReceiverSession& session, const HttpRequest& request, bool is_get) {
    if (request.FindHeader("content-type") != "text/parameters" || request.body.empty()) return;
    const std::string_view body(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    platform::SystemVolume* volume = session.context.volume.get();
    if (is_get) {
        if (!asksForVolume(body)) return;
        int percent = 0;
        const double level = AccessSystemVolume(volume, false, percent) == 0 ? LevelOf(percent) : kUnreadLevel;
        const auto text = fmt::format("volume: {:.3f}\r\n", level);
        setBody(core::Bytes(text.begin(), text.end()));
        headers["Content-Type"] = "text/parameters";
        return;
    }
    if (const auto level = volumeLevel(body)) {
        int percent = PercentOf(*level);
        AccessSystemVolume(volume, true, percent);
    }
}

}  // namespace Velmar::Http::Receiver
