#include "center/receiver/body_store.hpp"

#include "core/log.hpp"

namespace Velmar::Http::Receiver {

bool BodyStore::open(HttpRequest& request, std::int64_t length, bool chunked) {
    if (!chunked && static_cast<std::uint64_t>(length) <= kInMemoryLimit) {
        request.body.reserve(static_cast<std::size_t>(length));
        return true;
    }
    auto file = platform::BodyFile::create(folder_);
    if (!file) {
        core::log::warn("receiver", "no file for a request body: {}", file.error().message());
        return false;
    }
    file_ = std::move(*file);
    request.body_in_file = true;
    return true;
}

bool BodyStore::write(HttpRequest& request, core::ByteView bytes) {
    if (request.body_in_file) return file_.write(bytes).hasValue();
    request.body.insert(request.body.end(), bytes.begin(), bytes.end());
    return true;
}

bool BodyStore::finish(HttpRequest& request) {
    if (!request.body_in_file) return true;
    auto bytes = file_.readAll(max_length_);
    file_.remove();
    if (!bytes) return false;
    request.body = std::move(*bytes);
    return true;
}

}  // namespace Velmar::Http::Receiver
