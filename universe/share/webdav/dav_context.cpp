#include "universe/share/webdav/dav_context.hpp"

#include "universe/share/webdav/dav_xml.hpp"
#include "universe/share/webdav/lock_table.hpp"
#include "universe/share/webdav/shared_folders.hpp"
#include "universe/transport/http/request_path.hpp"

namespace Velmar::Http {

std::string DavContext::hrefOf(const std::string& path) const {
    const std::string relative = path.size() > home.size() ? path.substr(home.size()) : "/";
    return MakeHref(relative);
}

bool DavContext::mayWrite(const std::string& path) const {
    return share.sharedFolders().CanWrite(path) == ShareCheck::allowed;
}

std::unique_ptr<HttpResponse> DavContext::lockGate(const HttpRequest& request, const std::string& path,
                                                   bool below) const {
    const auto presented = presentedLockTokens(request.FindHeader("if"));
    const LockTable& locks = share.locks();
    if (locks.admits(path, presented) && (!below || !locks.locksBelow(path, presented))) return nullptr;
    return lockedReply(path);
}

std::unique_ptr<HttpResponse> DavContext::lockedReply(const std::string& path) const {
    return davReply(423, std::string(kXmlDeclaration) +
                             "<D:error xmlns:D=\"DAV:\"><D:lock-token-submitted><D:href>" + escapeXml(hrefOf(path)) +
                             "</D:href></D:lock-token-submitted></D:error>");
}

}  // namespace Velmar::Http
