#pragma once

#include "universe/share/webdav/share_engine.hpp"
#include "universe/transport/http/conn_base.hpp"

namespace Velmar::Http {

// The connection kind of the engines' HTTPS servers: the Home folder as a WebDAV share. GET and
// HEAD serve files whole or in ranges, with the console user's rights and the shared folders'
// rules; the other WebDAV methods are known and answered 501 for now.
class Connection : public ConnBase {
public:
    Connection(ConnectionContext context, TlsStream stream, const ShareEngine& share);

protected:
    bool IsKnownMethod(const HttpRequest& request) const override;
    bool ExpectsBody(const HttpRequest& request, std::int64_t contentLength) const override;
    std::unique_ptr<HttpResponse> CreateResponse(HttpRequest& request) override;

private:
    std::unique_ptr<HttpResponse> RespondToRead(const HttpRequest& request) const;
    // The file opened as the console user; none when the share or the user may not read it.
    std::unique_ptr<HttpResponse> OpenFileResponse(const std::string& path) const;

    const ShareEngine& share_;
};

}  // namespace Velmar::Http
