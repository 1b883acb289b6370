#include "center/receiver/request/http_request.hpp"

namespace Velmar::Http::Receiver {

const std::string& HttpRequest::FindHeader(std::string_view name) const {
    static const std::string kAbsent;
    const auto found = headers.find(name);
    return found == headers.end() ? kAbsent : found->second;
}

}  // namespace Velmar::Http::Receiver
