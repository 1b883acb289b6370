#pragma once

#include "universe/share/webdav/dav_context.hpp"

#include <memory>
#include <string>

namespace Velmar::Http {

// The reply to PUT, DELETE, OPTIONS, PROPFIND, PROPPATCH, MKCOL, MOVE, COPY, LOCK or UNLOCK of
// `path` (the canonical request path as the request names it). The whole method runs here, as
// the console user, and the thread is itself again when it returns; without a console user, or
// when the thread cannot act as it, 403. Changes need a shared folder with write access and pass
// the lock gate.
std::unique_ptr<HttpResponse> CreateDavResponse(const DavContext& context, HttpRequest& request,
                                                const std::string& path);

}  // namespace Velmar::Http
