#include "universe/transport/http/static_file_connection.hpp"

namespace Velmar::Http {

bool StaticFileConnection::IsKnownMethod(const HttpRequest& request) const {
    return request.method == "GET" || request.method == "HEAD" || request.method == "POST";
}

bool StaticFileConnection::ExpectsBody(const HttpRequest& request, std::int64_t) const {
    return request.method == "POST";
}

std::unique_ptr<HttpResponse> StaticFileConnection::CreateResponse(HttpRequest& request) {
    if (request.method == "POST") return std::make_unique<BufferResponse>(200, std::move(request.body));
    const std::string file = MapUrlToFile(request.path, false);
    if (!file.empty()) {
        if (auto response = FileResponse::open(file, request.uri.uri.query == "chunked")) return response;
    }
    return std::make_unique<BufferResponse>(404, core::Bytes{});
}

}  // namespace Velmar::Http
