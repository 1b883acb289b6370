#pragma once

#include "universe/share/webdav/share_engine.hpp"
#include "universe/transport/http/conn_base.hpp"

namespace Velmar::Http {

// The redirector path of a request path "/<peer host name>/<path>" that a server-mode engine
// reads from that peer's mounted share: "\\host@SSL@port\DavWWWRoot\<path>" when a mount record
// holds the host with a port and its device shares its drive; empty otherwise.
std::string MapPeerDrivePath(std::string_view path, const ShareEngine& share);

// The connection kind of the engines' HTTPS servers: the Home folder as a WebDAV share. GET and
// HEAD serve files whole or in ranges, with the console user's rights and the shared folders'
// rules; the other methods are DavResponse's.
class Connection : public ConnBase {
public:
    Connection(ConnectionContext context, TlsStream stream, const ShareEngine& share);

protected:
    bool IsKnownMethod(const HttpRequest& request) const override;
    bool ExpectsBody(const HttpRequest& request, std::int64_t contentLength) const override;
    std::unique_ptr<HttpResponse> CreateResponse(HttpRequest& request) override;
    // A PUT's body stays in its file, however long: the upload is copied from there.
    bool OpenUploadTarget(HttpRequest& request, std::int64_t contentLength, bool chunked) override;

private:
    std::unique_ptr<HttpResponse> RespondToRead(const HttpRequest& request);
    // The file opened as the console user; none when the share or the user may not read it.
    std::unique_ptr<HttpResponse> OpenFileResponse(const std::string& path) const;
    // Whether the request path names a file of a peer's share: if so it is read through the
    // redirector stand-in on the stand-in's threads, and its reply follows.
    bool RelayPeerFile(const std::string& path);

    const ShareEngine& share_;
};

}  // namespace Velmar::Http
