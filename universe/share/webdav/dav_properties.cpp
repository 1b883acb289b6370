#include "universe/share/webdav/dav_properties.hpp"

#include "platform/impersonation.hpp"
#include "universe/share/webdav/dav_xml.hpp"
#include "universe/share/webdav/shared_folders.hpp"
#include "universe/transport/http/http_time.hpp"
#include "universe/transport/http/request_path.hpp"
#include "universe/transport/http/unicode_form.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <fcntl.h>
#include <stdio.h>

namespace Velmar::Http {
namespace {

namespace fs = std::filesystem;

enum Property : unsigned { kResourceType = 1, kCreationDate = 2, kLastModified = 4, kContentLength = 8, kAll = 15 };

constexpr char kStatusOk[] = "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";

// The properties a PROPFIND body asks for; all four when it names none of them or asks for all.
unsigned requestedProperties(const core::Bytes& body) {
    pugi::xml_document document;
    if (body.empty() || !document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8))
        return kAll;
    const auto [propfind, prefix] = FindChildByLocalName(document, "propfind");
    const pugi::xml_node prop = propfind.child((prefix + "prop").c_str());
    constexpr std::array<std::pair<std::string_view, unsigned>, 4> kNames = {
        {{"resourcetype", kResourceType}, {"creationdate", kCreationDate}, {"getlastmodified", kLastModified},
         {"getcontentlength", kContentLength}}};
    unsigned wanted = 0;
    for (const pugi::xml_node child : prop.children()) {
        const std::string_view name = child.name();
        if (name.size() < prefix.size()) continue;
        for (const auto& [known, bit] : kNames)
            if (name.substr(prefix.size()) == known) wanted |= bit;
        if (wanted == kAll) break;
    }
    return wanted == 0 ? kAll : wanted;
}

std::chrono::sys_seconds writeTime(const fs::path& path) {
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error) return {};
    return std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time));
}

// One response element. Files report their times as read through an open file; folders of a
// listing report their last write time for both.
void appendResponse(std::string& body, const std::string& href, const fs::path& path, bool folder, bool entry,
                    unsigned wanted) {
    body += "<D:response><D:href>" + escapeXml(href) + "</D:href><D:propstat><D:prop>";
    if (wanted & kResourceType) body += folder ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>";
    const bool entry_folder = folder && entry;
    const auto timeOf = [&](FileTimeType type) {
        return entry_folder ? FormatFileTimeValue(writeTime(path), type) : FormatFileTime(path, type);
    };
    if (wanted & kCreationDate) {
        if (const std::string time = timeOf(FileTimeType::creation); !time.empty())
            body += "<D:creationdate>" + time + "</D:creationdate>";
    }
    if (wanted & kLastModified) {
        if (const std::string time = timeOf(FileTimeType::lastWrite); !time.empty())
            body += "<D:getlastmodified>" + time + "</D:getlastmodified>";
    }
    if ((wanted & kContentLength) && !folder) {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        body += "<D:getcontentlength>" + std::to_string(error ? 0 : size) + "</D:getcontentlength>";
    }
    body += kStatusOk;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::unique_ptr<HttpResponse> RespondToPropfind(const DavContext& context, const HttpRequest& request,
                                                const std::string& path) {
    const std::string& depth = request.FindHeader("depth");
    if (depth != "0" && depth != "1") return davReply(400);
    const SharedFolders& folders = context.share.sharedFolders();
    std::error_code error;
    const auto status = fs::status(path, error);
    if (folders.CanRead(path) == ShareCheck::refused || !fs::exists(status) ||
        (path.size() > context.home.size() && fs::path(path).filename().string().starts_with('.')))
        return davReply(404);
    const unsigned wanted = requestedProperties(request.body);
    const bool folder = fs::is_directory(status);

    std::string body = std::string(kXmlDeclaration) + "<D:multistatus xmlns:D=\"DAV:\">";
    body.reserve(2048);
    const std::string href = context.hrefOf(path);
    appendResponse(body, folder && !href.ends_with('/') ? href + "/" : href, path, folder, false, wanted);

    std::map<std::string, std::string> renames;  // stored decomposed name to its composed form
    if (depth == "1" && folder) {
        const auto user = context.share.consoleUserToken();
        const std::string own_link = context.peer_host.empty() ? std::string() : context.home + "/" + context.peer_host;
        fs::directory_iterator entries(path, error);
        if (error) return davReply(500);
        for (const auto& entry : entries) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with('.')) continue;
            const std::string child = path + "/" + name;
            // A client PC never sees, below its server's Home folder, the link to its own drive.
            if (!own_link.empty() && equalIgnoringCase(child, own_link)) continue;
            const std::string composed = NormalizeToNfc(NormalForm::C, name);
            if (!composed.empty() && composed != name && folders.CanWrite(child) == ShareCheck::allowed)
                renames.emplace(child, path + "/" + composed);
            if (folders.CanRead(child) == ShareCheck::refused || !user ||
                !platform::userHasAccess(*user, child, platform::UserAccess::read))
                continue;
            const auto child_status = entry.status(error);
            if (error) continue;
            const bool child_folder = fs::is_directory(child_status);
            const std::string child_href = context.hrefOf(child);
            appendResponse(body, child_folder ? child_href + "/" : child_href, child, child_folder, true, wanted);
        }
    }
    body += "</D:multistatus>";
    // Peers find the names under the composed form the listing showed. Never over another name.
    for (const auto& [from, to] : renames) (void)::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    return davReply(207, body);
}

std::unique_ptr<HttpResponse> RespondToProppatch(const DavContext& context, const HttpRequest& request,
                                                 const std::string& path) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) return davReply(404);
    if (auto refused = context.lockGate(request, path)) return refused;
    const auto user = context.share.consoleUserToken();
    if (!context.mayWrite(path) || !user || !platform::userHasAccess(*user, path, platform::UserAccess::write))
        return davReply(403);
    pugi::xml_document document;
    const bool parsed = !request.body.empty() && document.load_buffer(request.body.data(), request.body.size(),
                                                                      pugi::parse_default, pugi::encoding_utf8);
    std::string set;
    if (parsed) {
        const auto [update, prefix] = FindChildByLocalName(document, "propertyupdate");
        const pugi::xml_node prop = update.child((prefix + "set").c_str()).child((prefix + "prop").c_str());
        // Acknowledged in this order; the values are not applied: the file keeps its times.
        for (const char* name : {"Win32CreationTime", "Win32LastAccessTime", "Win32LastModifiedTime",
                                 "Win32FileAttributes"})
            if (FindChildByLocalName(prop, name).first) set += std::string("<Z:") + name + "/>";
    }
    if (set.empty()) return davReply(501);
    return davReply(207, std::string(kXmlDeclaration) +
                             "<D:multistatus xmlns:D=\"DAV:\" xmlns:Z=\"urn:schemas-microsoft-com:\"><D:response><D:href>" +
                             escapeXml(context.hrefOf(path)) + "</D:href><D:propstat><D:prop>" + set + kStatusOk +
                             "</D:multistatus>");
}

}  // namespace Velmar::Http
