#pragma once

#include "universe/share/webdav/share_engine.hpp"
#include "universe/transport/http/http_request.hpp"
#include "universe/transport/http/http_response.hpp"

#include <memory>
#include <string>

namespace Velmar::Http {

// Where a WebDAV request runs: the engine's share, the served root and who asks. Paths handed
// with it are native, absolute, below `home` and without a final "/".
struct DavContext {
    const ShareEngine& share;
    std::string home;       // the served root, without a final "/"
    std::string peer_host;  // the requesting peer's host name (server mode); empty otherwise
    int peer_slot = 0;      // the requesting peer's device slot, as the connection's

    // The href of a path of the served tree ("/" for the root itself).
    std::string hrefOf(const std::string& path) const;
    // Whether the share lets a peer change `path`: inside a shared folder with write access.
    // Home, the share root, the levels and links of shared folders and the drive links are
    // outside every shared folder, so they are never changed.
    bool mayWrite(const std::string& path) const;
    // The 423 reply naming `path` when a lock covers it (or, with `below`, lies below it) whose
    // token the request does not present; none when the change may go ahead.
    std::unique_ptr<HttpResponse> lockGate(const HttpRequest& request, const std::string& path, bool below = false) const;
    // The 423 reply with the error body naming `path`.
    std::unique_ptr<HttpResponse> lockedReply(const std::string& path) const;
};

}  // namespace Velmar::Http
