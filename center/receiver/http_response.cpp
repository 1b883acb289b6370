#include "center/receiver/http_response.hpp"

#include <algorithm>
#include <utility>

namespace Velmar::Http::Receiver {

bool HttpResponse::IsBodyDone(std::uint64_t) const { return true; }

bool HttpResponse::ReadBody(std::span<std::uint8_t>) { return true; }

bool BodyResponse::IsBodyDone(std::uint64_t count) const {
    const std::uint64_t next = std::min<std::uint64_t>(body_.size() - position_, count);
    return next == 0 || position_ + next >= body_.size();
}

bool BodyResponse::ReadBody(std::span<std::uint8_t> destination) {
    const auto next = static_cast<std::size_t>(std::min<std::uint64_t>(body_.size() - position_, destination.size()));
    std::copy_n(body_.begin() + static_cast<std::ptrdiff_t>(position_), next, destination.begin());
    position_ += next;
    return true;
}

std::string GetReasonPhrase(std::uint32_t status) {
    static constexpr std::pair<std::uint32_t, const char*> kPhrases[] = {
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {409, "Conflict"},
        {412, "Precondition Failed"},
        {416, "Range Not Satisfiable"},
        {423, "Locked"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {505, "HTTP Version Not Supported"},
    };
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return phrase;
    return {};
}

}  // namespace Velmar::Http::Receiver
