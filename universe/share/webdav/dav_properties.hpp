#pragma once

#include "universe/share/webdav/dav_context.hpp"

#include <memory>
#include <string>

namespace Velmar::Http {

// PROPFIND of `path` with Depth 0 or 1: the four live properties of the resource and, for a
// folder at Depth 1, of each entry the console user may read. Hidden entries and the requesting
// peer's own drive link are left out. Entry names stored decomposed are listed composed and,
// where the peer may write, renamed to that form after the listing (never over another name).
// Runs as the console user.
std::unique_ptr<HttpResponse> RespondToPropfind(const DavContext& context, const HttpRequest& request,
                                                const std::string& path);

// PROPPATCH of `path`: the Win32 time and attribute properties are acknowledged, not applied; a
// request naming none of them gets 501. Runs as the console user.
std::unique_ptr<HttpResponse> RespondToProppatch(const DavContext& context, const HttpRequest& request,
                                                 const std::string& path);

}  // namespace Velmar::Http
