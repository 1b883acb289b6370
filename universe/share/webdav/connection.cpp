#include "universe/share/webdav/connection.hpp"

#include "platform/impersonation.hpp"
#include "universe/share/webdav/shared_folders.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace Velmar::Http {
namespace {

constexpr std::array<std::string_view, 12> kMethods = {"PROPFIND", "GET",  "HEAD",  "OPTIONS", "PROPPATCH", "PUT",
                                                        "DELETE",   "MKCOL", "MOVE", "COPY",    "LOCK",      "UNLOCK"};

std::unique_ptr<HttpResponse> statusOnly(int status) { return std::make_unique<BufferResponse>(status, core::Bytes{}); }

// The stand-in of the hidden attribute: a name that starts with a dot.
bool hidden(const std::filesystem::path& path) { return path.filename().string().starts_with('.'); }

}  // namespace

Connection::Connection(ConnectionContext context, TlsStream stream, const ShareEngine& share)
    : ConnBase(std::move(context), std::move(stream)), share_(share) {}

bool Connection::IsKnownMethod(const HttpRequest& request) const {
    return std::find(kMethods.begin(), kMethods.end(), request.method) != kMethods.end();
}

bool Connection::ExpectsBody(const HttpRequest& request, std::int64_t contentLength) const {
    const std::string& method = request.method;
    if (method == "PROPFIND" || method == "PROPPATCH" || method == "MKCOL") return contentLength > 0;
    return method == "PUT" || method == "LOCK";
}

std::unique_ptr<HttpResponse> Connection::CreateResponse(HttpRequest& request) {
    if (request.method == "GET" || request.method == "HEAD") return RespondToRead(request);
    return statusOnly(501);
}

std::unique_ptr<HttpResponse> Connection::RespondToRead(const HttpRequest& request) const {
    const std::string target = MapUrlToFile(request.path, false);
    if (target.empty()) return statusOnly(400);
    std::error_code error;
    if (std::filesystem::is_regular_file(target, error) && !hidden(target)) {
        if (auto response = OpenFileResponse(target)) return response;
    }
    return statusOnly(404);
}

std::unique_ptr<HttpResponse> Connection::OpenFileResponse(const std::string& path) const {
    if (share_.sharedFolders().CanRead(path) == ShareCheck::refused) return nullptr;
    const auto user = share_.consoleUserToken();
    if (!user) return nullptr;
    auto as_user = platform::Impersonation::begin(*user);
    if (!as_user) return nullptr;
    // The reply reads from this descriptor: what the user may open is all a peer gets.
    return FileResponse::open(path);
}

}  // namespace Velmar::Http
