#pragma once

#include "center/receiver/request/http_request.hpp"
#include "core/bytes.hpp"
#include "platform/body_file.hpp"

#include <cstdint>
#include <filesystem>

namespace Velmar::Http::Receiver {

// Keeps the body of a connection's current request while it arrives: in the request's memory up to
// 10,240 bytes, a larger or chunked one in a temporary file of a private folder, which is read
// back whole once the body is complete. The file is deleted once read back and by clear().
class BodyStore {
public:
    static constexpr std::uint64_t kInMemoryLimit = 10240;

    // `max_length` bounds what a file may hold when it is read back.
    BodyStore(std::filesystem::path folder, std::uint64_t max_length)
        : folder_(std::move(folder)), max_length_(max_length) {}

    bool open(HttpRequest& request, std::int64_t length, bool chunked);
    bool write(HttpRequest& request, core::ByteView bytes);
    // Moves a body file's bytes into the request and deletes the file; false when it cannot be read.
    bool finish(HttpRequest& request);
    void clear() { file_.remove(); }

private:
    std::filesystem::path folder_;
    std::uint64_t max_length_;
    platform::BodyFile file_;
};

}  // namespace Velmar::Http::Receiver
