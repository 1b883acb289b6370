#include "universe/share/webdav/connection.hpp"

#include "core/log.hpp"
#include "platform/user_file.hpp"
#include "universe/share/webdav/dav_response.hpp"
#include "platform/web_client.hpp"
#include "universe/share/webdav/drive_mount_records.hpp"
#include "universe/share/webdav/shared_folders.hpp"
#include "universe/transport/http/request_path.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace Velmar::Http {
namespace {

constexpr std::array<std::string_view, 12> kMethods = {"PROPFIND", "GET",  "HEAD",  "OPTIONS", "PROPPATCH", "PUT",
                                                        "DELETE",   "MKCOL", "MOVE", "COPY",    "LOCK",      "UNLOCK"};

std::unique_ptr<HttpResponse> statusOnly(int status) { return std::make_unique<BufferResponse>(status, core::Bytes{}); }

// The stand-in of the hidden attribute: a name that starts with a dot.
bool hidden(std::string_view path) { return path.substr(path.rfind('/') + 1).starts_with('.'); }

// "/" and a peer host name of 20 characters: shorter paths name no file of a peer.
constexpr std::size_t kShortestRelayPath = 21;

}  // namespace

std::string MapPeerDrivePath(std::string_view path, const ShareEngine& share) {
    const std::size_t second = path.size() > 1 && path[0] == '/' ? path.find('/', 1) : std::string_view::npos;
    if (second == std::string_view::npos) return {};
    const std::string_view host = path.substr(1, second - 1);
    const auto found = share.driveMounts().findHost(host);
    if (!found || found->second == 0 || !share.sharesDrive(found->first)) return {};
    std::string mapped = "\\\\" + std::string(host) + "@SSL@" + std::to_string(found->second) + "\\DavWWWRoot";
    mapped += path.substr(second);
    std::replace(mapped.begin(), mapped.end(), '/', '\\');
    return mapped;
}

Connection::Connection(ConnectionContext context, TlsStream stream, const ShareEngine& share)
    : ConnBase(std::move(context), std::move(stream)), share_(share) {}

bool Connection::IsKnownMethod(const HttpRequest& request) const {
    return std::find(kMethods.begin(), kMethods.end(), request.method) != kMethods.end();
}

bool Connection::ExpectsBody(const HttpRequest& request, std::int64_t contentLength) const {
    const std::string_view method = request.method;
    if (method == "PROPFIND" || method == "PROPPATCH" || method == "MKCOL") return contentLength > 0;
    return method == "PUT" || method == "LOCK";
}

bool Connection::OpenUploadTarget(HttpRequest& request, std::int64_t contentLength, bool chunked) {
    request.putUpload = request.method == "PUT";
    return ConnBase::OpenUploadTarget(request, contentLength, chunked);
}

std::unique_ptr<HttpResponse> Connection::CreateResponse(HttpRequest& request) {
    if (request.method == "GET" || request.method == "HEAD") return RespondToRead(request);
    // No Unicode-form renaming here: a method renames as the console user, and only where the
    // peer may write.
    std::string home = rootPath().string();
    while (home.size() > 1 && home.ends_with('/')) home.pop_back();
    std::error_code error;
    if (home.empty() || !std::filesystem::is_directory(home, error)) return statusOnly(400);
    std::string path = CanonicalizeRequestPath(home, request.path);
    if (path.empty()) return statusOnly(400);
    while (path.size() > home.size() && path.ends_with('/')) path.pop_back();
    // A listing of a large folder, a tree copied or an upload copied into place may take long;
    // the io threads meanwhile carry the other requests and the peers' input channels. The
    // request stays whole until the reply is handed over.
    share_.postFileWork([context = DavContext{share_, std::move(home), peerHostName(), slot()}, &request,
                         path = std::move(path), reply = DeferResponse()] {
        try {
            reply(CreateDavResponse(context, request, path));
        } catch (const std::exception& failure) {
            core::log::error("webdav", "{} failed: {}", request.method, failure.what());
            reply(statusOnly(500));
        }
    });
    return nullptr;
}

std::unique_ptr<HttpResponse> Connection::RespondToRead(const HttpRequest& request) {
    // Most reads name a file: it is opened at once and looked at through its descriptor, so its
    // path is walked once instead of twice (a look first, then the open). The open cannot hang on
    // a named pipe; whatever does not open as a file takes the whole mapping below.
    const std::string stored = StoredPathOf(request.path);
    if (!stored.empty() && !hidden(stored))
        if (auto response = OpenFileResponse(stored)) return response;
    std::filesystem::file_status found;
    const std::string target = MapStoredPath(stored, &found);
    if (target.empty()) return statusOnly(400);
    if (std::filesystem::is_regular_file(found) && !hidden(target)) {
        // A file at the stored path itself was refused above: it is not opened a second time.
        if (target != stored)
            if (auto response = OpenFileResponse(target)) return response;
    } else if (serverMode() && request.path.size() > kShortestRelayPath && RelayPeerFile(request.path)) {
        return nullptr;
    }
    return statusOnly(404);
}

std::unique_ptr<HttpResponse> Connection::OpenFileResponse(const std::string& path) const {
    if (share_.sharedFolders().CanRead(path) == ShareCheck::refused) return nullptr;
    const auto user = share_.consoleUserToken();
    if (!user) return nullptr;
    // The reply reads from this descriptor: what the user may open is all a peer gets.
    const auto fd = platform::openFileAsUser(*user, path);
    if (!fd) return nullptr;
    return FileResponse::adopt(*fd);
}

bool Connection::RelayPeerFile(const std::string& path) {
    const std::string mapped = MapPeerDrivePath(path, share_);
    const platform::WebClient* client = share_.webClient();
    if (mapped.empty() || !client || !share_.consoleUserToken()) return false;
    // The peer may be slow or gone: the server's threads carry other peers' requests and input.
    client->post([client, mapped, reply = DeferResponse()] {
        const auto spooled = client->download(mapped);
        if (!spooled) return reply(nullptr);
        auto response = FileResponse::open(*spooled);
        // The open descriptor keeps the bytes; the name goes at once.
        std::error_code ignored;
        std::filesystem::remove(*spooled, ignored);
        reply(std::move(response));
    });
    return true;
}

}  // namespace Velmar::Http
