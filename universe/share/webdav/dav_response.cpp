#include "universe/share/webdav/dav_response.hpp"

#include "core/ascii.hpp"
#include "platform/impersonation.hpp"
#include "platform/random.hpp"
#include "platform/unnamed_file.hpp"
#include "universe/share/webdav/dav_properties.hpp"
#include "universe/share/webdav/dav_xml.hpp"
#include "universe/share/webdav/lock_table.hpp"
#include "universe/share/webdav/shared_folders.hpp"
#include "universe/transport/http/delete_tree.hpp"
#include "universe/transport/http/request_path.hpp"
#include "universe/transport/http/uri.hpp"

#include <array>
#include <fstream>

namespace Velmar::Http {
namespace {

namespace fs = std::filesystem;

bool hiddenName(const std::string& path) { return fs::path(path).filename().string().starts_with('.'); }

fs::file_status linkStatus(const std::string& path) {
    std::error_code error;
    return fs::symlink_status(path, error);
}

bool isFolder(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The agents that ask for class 2 and get it; others are told "1" so that they do not lock.
bool asksForLocks(const std::string& agent) {
    constexpr std::array<std::string_view, 4> kAgents = {"WebDAVFS/", "WebDAVLib/", "Microsoft Office OneNote 2013/",
                                                         "Microsoft-WebDAV-MiniRedir/"};
    return std::any_of(kAgents.begin(), kAgents.end(), [&](std::string_view known) { return agent.starts_with(known); });
}

// Whether a destination's host and port are those the request was sent to: its Host header,
// compared without regard to case, port included.
bool namesThisServer(const Uri& destination, std::string_view host_header) {
    std::string authority = destination.host;
    if (destination.port != 0) authority += ":" + std::to_string(destination.port);
    return core::asciiLower(host_header) == authority;
}

// Bytes for a new file: from memory, or from a stream opened before the thread became the user.
struct Content {
    const core::Bytes* bytes = nullptr;
    std::istream* stream = nullptr;
};

// Writes `content` into a new file beside `target` that has no name until it is whole, then puts
// it in the target's place: a failure, or a kill, leaves an existing target whole and nothing
// else in the folder. As the calling thread's identity.
bool replaceWith(const std::string& target, const Content& content) {
    auto file = platform::UnnamedFile::create(ParentPath(target));
    if (!file) return false;
    if (content.bytes && !file->write(*content.bytes)) return false;
    if (content.stream) {
        std::array<char, 65536> buffer;
        while (*content.stream) {
            content.stream->read(buffer.data(), buffer.size());
            const auto n = static_cast<std::size_t>(content.stream->gcount());
            if (!file->write(core::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), n))) return false;
        }
        if (!content.stream->eof()) return false;
    }
    return file->publish(target).hasValue();
}

// Copies a folder's content into `to`, merging with what is there. Links are not copied: one
// made in the share could lead a peer out of it.
bool copyTree(const std::string& from, const std::string& to) {
    std::error_code error;
    if (!fs::is_directory(to, error) && !fs::create_directory(to, error)) return false;
    fs::directory_iterator entries(from, error);
    if (error) return false;
    bool ok = true;
    for (const auto& entry : entries) {
        const std::string source = entry.path().string();
        const std::string target = to + "/" + entry.path().filename().string();
        const auto status = entry.symlink_status(error);
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            ok = copyTree(source, target) && ok;
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(source, std::ios::binary);
            ok = in && !isFolder(target) && replaceWith(target, {nullptr, &in}) && ok;
        }
    }
    return ok;
}

// A rename; to another file system a copy, then the source goes. A source that cannot go there
// leaves the copy in place, as a move across volumes does.
bool moveTo(const std::string& source, const std::string& destination) {
    std::error_code error;
    fs::rename(source, destination, error);
    if (error != std::errc::cross_device_link) return !error;
    if (fs::is_directory(fs::symlink_status(source, error))) return copyTree(source, destination) && DeleteShellItemTree(source);
    std::ifstream in(source, std::ios::binary);
    return in && replaceWith(destination, {nullptr, &in}) && fs::remove(source, error);
}

class DavMethod {
public:
    DavMethod(const DavContext& context, HttpRequest& request, std::string path, std::string stored)
        : context_(context), request_(request), requested_(std::move(path)), path_(std::move(stored)) {}

    std::unique_ptr<HttpResponse> run(std::istream* body_file);

private:
    std::unique_ptr<HttpResponse> options() const;
    std::unique_ptr<HttpResponse> put(std::istream* body_file);
    std::unique_ptr<HttpResponse> remove();
    std::unique_ptr<HttpResponse> makeFolder();
    std::unique_ptr<HttpResponse> copyOrMove(bool move);
    std::unique_ptr<HttpResponse> lock();
    std::unique_ptr<HttpResponse> unlock();
    std::unique_ptr<HttpResponse> lockReply(const std::string& token, const std::string& owner,
                                            std::chrono::seconds timeout) const;

    // Whether the peer may change the target; if so the target takes the requested Unicode
    // form, renaming a stored decomposed name, as the user.
    bool claimForWriting();

    const DavContext& context_;
    HttpRequest& request_;
    const std::string requested_;  // as the request names it
    std::string path_;             // as stored on disk
};

std::unique_ptr<HttpResponse> DavMethod::run(std::istream* body_file) {
    const std::string& method = request_.method;
    if (method == "OPTIONS") return options();
    if (method == "PROPFIND") return RespondToPropfind(context_, request_, path_);
    if (method == "PROPPATCH") return RespondToProppatch(context_, request_, path_);
    if (method == "PUT") return put(body_file);
    if (method == "DELETE") return remove();
    if (method == "MKCOL") return makeFolder();
    if (method == "MOVE" || method == "COPY") return copyOrMove(method == "MOVE");
    if (method == "LOCK") return lock();
    if (method == "UNLOCK") return unlock();
    return davReply(500);
}

bool DavMethod::claimForWriting() {
    if (!context_.mayWrite(path_) || !context_.mayWrite(requested_)) return false;
    path_ = applyUnicodeForm(context_.home, requested_);
    return context_.mayWrite(path_);
}

std::unique_ptr<HttpResponse> DavMethod::options() const {
    auto response = davReply(200);
    response->headers["DAV"] = asksForLocks(request_.FindHeader("user-agent")) ? "1, 2" : "1";
    return response;
}

std::unique_ptr<HttpResponse> DavMethod::put(std::istream* body_file) {
    if (auto refused = context_.lockGate(request_, path_)) return refused;
    if (!request_.FindHeader("content-range").empty()) return davReply(400);
    if (!claimForWriting()) return davReply(403);
    const auto status = linkStatus(path_);
    const bool existed = fs::exists(status);
    if (fs::is_directory(status) || (existed && hiddenName(path_))) return davReply(405);
    if (!isFolder(ParentPath(path_))) return davReply(409);
    if (!replaceWith(path_, {&request_.body, body_file})) return davReply(403);
    return davReply(existed ? 200 : 201);
}

std::unique_ptr<HttpResponse> DavMethod::remove() {
    if (auto refused = context_.lockGate(request_, path_, true)) return refused;
    if (!claimForWriting()) return davReply(403);
    const auto status = linkStatus(path_);
    if (!fs::exists(status)) return davReply(404);
    std::error_code error;
    if (fs::is_directory(status)) {
        if (!DeleteShellItemTree(path_)) return davReply(403);
    } else if (hiddenName(path_)) {
        return davReply(405);
    } else if (!fs::remove(path_, error)) {
        return davReply(403);
    }
    context_.share.locks().removeBelow(path_);
    return davReply(200);
}

std::unique_ptr<HttpResponse> DavMethod::makeFolder() {
    if (auto refused = context_.lockGate(request_, path_)) return refused;
    if (!claimForWriting()) return davReply(403);
    if (!isFolder(ParentPath(path_))) return davReply(409);
    std::error_code error;
    if (fs::create_directory(path_, error)) return davReply(201);
    // A folder that exists already stays a success; a file of that name is no folder.
    if (!error || error == std::errc::file_exists) return davReply(isFolder(path_) ? 200 : 405);
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) return davReply(403);
    return davReply(405);
}

std::unique_ptr<HttpResponse> DavMethod::copyOrMove(bool move) {
    const std::string& depth = request_.FindHeader("depth");
    if (move && !depth.empty() && depth != "infinity") return davReply(400);
    const auto source_status = linkStatus(path_);
    if (!fs::exists(source_status)) return davReply(404);
    if (move) {
        if (auto refused = context_.lockGate(request_, path_, true)) return refused;
    }
    if (context_.share.sharedFolders().CanRead(path_) == ShareCheck::refused) return davReply(404);
    const std::string source = path_;
    if (move && !claimForWriting()) return davReply(403);

    const auto uri = TryParseUri(request_.FindHeader("destination"));
    if (!uri) return davReply(400);
    // A destination on another server is not this share's to fill: done here, its path would
    // land in this share instead. RFC 4918 section 9.8.4 lets a server answer 502 for it.
    if (!uri->uri.host.empty() && !namesThisServer(uri->uri, request_.FindHeader("host"))) return davReply(502);
    const auto decoded = PercentDecode(uri->uri.path);
    if (!decoded) return davReply(400);
    std::string destination = CanonicalizeRequestPath(context_.home, *decoded);
    while (destination.size() > context_.home.size() && destination.ends_with('/')) destination.pop_back();
    if (destination.size() <= context_.home.size()) return davReply(destination.empty() ? 400 : 403);
    // Onto itself or into itself: a folder copied into itself would never end.
    if (lockCovers(path_, destination)) return davReply(403);
    if (!isFolder(ParentPath(destination))) return davReply(409);
    if (auto refused = context_.lockGate(request_, destination, true)) return refused;
    if (!context_.mayWrite(destination)) return davReply(403);
    destination = applyUnicodeForm(context_.home, destination);
    if (!context_.mayWrite(destination)) return davReply(403);

    const auto target_status = linkStatus(destination);
    const bool existed = fs::exists(target_status);
    if (existed && request_.FindHeader("overwrite") == "f") return davReply(412);
    // Nothing is put in a folder's place: a file or a folder onto an existing folder fails, as a
    // folder moved onto anything does.
    const bool onto_folder = fs::is_directory(target_status);
    bool ok = false;
    if (fs::is_directory(source_status) && !move) {
        ok = (!existed || onto_folder) && copyTree(source, destination);
    } else if (fs::is_directory(source_status) && !existed) {
        ok = moveTo(source, destination);
    } else if (!onto_folder && !fs::is_directory(source_status)) {
        if (move) {
            ok = moveTo(source, destination);
        } else {
            std::ifstream in(source, std::ios::binary);
            ok = in && replaceWith(destination, {nullptr, &in});
        }
    }
    if (!ok) return davReply(403);
    if (move) context_.share.locks().removeBelow(source);
    return davReply(existed ? 204 : 201);
}

std::unique_ptr<HttpResponse> DavMethod::lock() {
    LockTable& locks = context_.share.locks();
    const auto timeout = locks.grantedTimeout(request_.FindHeader("timeout"));
    pugi::xml_document document;
    const bool parsed = !request_.body.empty() &&
                        document.load_buffer(request_.body.data(), request_.body.size(), pugi::parse_default,
                                             pugi::encoding_utf8);
    const auto presented = presentedLockTokens(request_.FindHeader("if"));
    if (!parsed && !presented.empty()) {
        // A refresh: the lock keeps its token and owner and takes the new time-out.
        for (const std::string& token : presented)
            if (locks.refresh(token, path_, timeout)) return lockReply(token, {}, timeout);
        return davReply(412);
    }
    const auto found = FindChildByLocalName(document, "lockinfo");
    const pugi::xml_node info = found.first;
    const std::string& prefix = found.second;
    if (!info) return davReply(400);
    const auto childName = [&](const char* local) -> std::string {
        const std::string name = info.child((prefix + local).c_str()).first_child().name();
        return name.size() >= prefix.size() ? name.substr(prefix.size()) : std::string();
    };
    const std::string scope = childName("lockscope");
    const std::string type = childName("locktype");
    const pugi::xml_node owner_node = info.child((prefix + "owner").c_str());
    const pugi::xml_node owner_href = FindChildByLocalName(owner_node, "href").first;
    const std::string owner = owner_href ? owner_href.text().get() : owner_node.text().get();
    const std::string& depth = request_.FindHeader("depth");

    if (locks.conflicts(path_)) return context_.lockedReply(path_);
    if (!claimForWriting()) return davReply(403);
    // Only exclusive write locks of one resource: shared and deep locks are refused.
    if (scope != "exclusive" || type != "write" || (!depth.empty() && depth != "0")) return davReply(403);
    const bool unmapped = !fs::exists(linkStatus(path_));
    if (unmapped && !isFolder(ParentPath(path_))) return davReply(409);
    if (const auto user = context_.share.consoleUserToken();
        !unmapped && (!user || !platform::userHasAccess(*user, path_, platform::UserAccess::write)))
        return davReply(403);
    const std::string token = "urn:uuid:" + platform::MakeUuidString();
    // Held before anything is made for it: a peer past its share of locks makes no files either.
    if (!locks.add(token, path_, context_.peer_slot, timeout)) return davReply(503);
    // A lock on an unmapped name makes an empty file there.
    if (unmapped && !replaceWith(path_, {})) {
        locks.remove(token, path_);
        return davReply(403);
    }
    auto response = lockReply(token, owner, timeout);
    // RFC 4918 section 9.10.1: a new lock's token also goes in the header; clients read it there.
    response->headers["Lock-Token"] = "<" + token + ">";
    return response;
}

std::unique_ptr<HttpResponse> DavMethod::lockReply(const std::string& token, const std::string& owner,
                                                   std::chrono::seconds timeout) const {
    std::string xml = std::string(kXmlDeclaration) +
                      "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock><D:locktype><D:write/></D:locktype>"
                      "<D:lockscope><D:exclusive/></D:lockscope><D:depth>0</D:depth>";
    if (!owner.empty()) xml += "<D:owner><D:href>" + escapeXml(owner) + "</D:href></D:owner>";
    xml += "<D:timeout>Second-" + std::to_string(timeout.count()) + "</D:timeout>";
    xml += "<D:locktoken><D:href>" + escapeXml(token) + "</D:href></D:locktoken><D:lockroot><D:href>" +
           escapeXml(context_.hrefOf(path_)) + "</D:href></D:lockroot></D:activelock></D:lockdiscovery></D:prop>";
    return davReply(200, xml);
}

std::unique_ptr<HttpResponse> DavMethod::unlock() {
    const std::string token = TrimChars(request_.FindHeader("lock-token"), "<>");
    if (token.empty()) return davReply(400);
    if (!fs::exists(linkStatus(path_))) return davReply(404);
    const auto user = context_.share.consoleUserToken();
    if (!context_.mayWrite(path_) || !user || !platform::userHasAccess(*user, path_, platform::UserAccess::write))
        return davReply(403);
    return davReply(context_.share.locks().remove(token, path_) ? 204 : 409);
}

}  // namespace

std::unique_ptr<HttpResponse> CreateDavResponse(const DavContext& context, HttpRequest& request,
                                                const std::string& path) {
    // The body file lies in the program's private folder: it is opened before the thread turns
    // into the user, who could not.
    std::optional<std::ifstream> body_file;
    if (request.method == "PUT" && !request.bodyFile.path().empty()) {
        body_file.emplace(request.bodyFile.path(), std::ios::binary);
        if (!*body_file) return davReply(500);
    }
    const auto user = context.share.consoleUserToken();
    if (!user) return davReply(403);
    auto as_user = platform::Impersonation::begin(*user);
    if (!as_user) return davReply(403);
    DavMethod method(context, request, path, findStoredForm(context.home, path));
    return method.run(body_file ? &*body_file : nullptr);
}

}  // namespace Velmar::Http
