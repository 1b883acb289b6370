#include "universe/transport/http/request_body_store.hpp"

#include <cstring>
#include <limits>
#include <new>

namespace Velmar::Http {

std::filesystem::path defaultBodyFolder(const platform::Root& root) { return root.runDir() / "http-bodies"; }

core::Result<RequestBodyStore> RequestBodyStore::open(HttpRequest& request, std::int64_t content_length,
                                                      bool chunked, const BodyStoreSettings& settings) {
    const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(content_length, 0));
    if (!chunked && length <= settings.inMemoryLimit) {
        try {
            request.body.assign(length, 0);
        } catch (const std::bad_alloc&) {
            return core::makeError(std::errc::not_enough_memory, "body buffer");
        }
        return RequestBodyStore(request, length);
    }
    auto file = BodyFile::create(settings.tempFolder);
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
        std::memcpy(request_->body.data() + written_, bytes.data(), bytes.size());
    }
    written_ += bytes.size();
    return true;
}

}  // namespace Velmar::Http
