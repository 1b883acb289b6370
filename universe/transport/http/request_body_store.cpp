#include "universe/transport/http/request_body_store.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <limits>
#include <new>

namespace Velmar::Http {

std::filesystem::path defaultBodyFolder(const platform::Root& root) { return root.runDir() / "http-bodies"; }

void clearBodyFolder(const std::filesystem::path& folder) {
    if (auto cleared = platform::BodyFile::clearFolder(folder); !cleared)
        core::log::warn("https", "body folder not emptied: {}", cleared.error().message());
}

core::Result<RequestBodyStore> RequestBodyStore::open(HttpRequest& request, std::int64_t content_length,
                                                      bool chunked, const BodyStoreSettings& settings) {
    const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(content_length, 0));
    // Memory grows as bytes arrive: an announced length costs nothing until the body comes.
    if (!chunked && length <= settings.inMemoryLimit) return RequestBodyStore(request, length);
    auto file = platform::BodyFile::create(settings.tempFolder);
    if (!file) return file.error();
    request.bodyFile = std::move(*file);
    request.bodyInFile = true;
    return RequestBodyStore(request, chunked ? std::numeric_limits<std::int64_t>::max() : length);
}

bool RequestBodyStore::write(core::ByteView bytes) {
    if (bytes.size() > limit_ - written_) return false;
    if (bytes.empty()) return true;
    if (request_->bodyInFile) {
        if (!request_->bodyFile.write(bytes)) return false;
    } else {
        core::Bytes& body = request_->body;
        try {
            // Doubling, but never past the announced length.
            if (body.capacity() - body.size() < bytes.size())
                body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
                    limit_, std::max<std::uint64_t>(written_ + bytes.size(), 2 * body.capacity()))));
            body.insert(body.end(), bytes.begin(), bytes.end());
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    written_ += bytes.size();
    return true;
}

}  // namespace Velmar::Http
