#include "universe/transport/http/http_request.hpp"

namespace Velmar::Http {

const std::string& HttpRequest::FindHeader(std::string_view name) const {
    static const std::string kMissing;
    const auto found = headers.find(name);
    return found == headers.end() ? kMissing : found->second;
}

void HttpRequest::LoadBodyFile() {
    if (bodyFile.path().empty() || putUpload) {
        bodyFile.close();
        return;
    }
    auto bytes = bodyFile.readAll(0xFFFFFFFFu);
    if (bytes) body = std::move(*bytes);
    DiscardBodyFile(bytes.hasValue());
}

void HttpRequest::DiscardBodyFile(bool ok) {
    bodyLoadFailed = !ok;
    bodyFile.remove();
}

}  // namespace Velmar::Http
