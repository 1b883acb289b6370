#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "platform/root.hpp"
#include "universe/transport/http/http_request.hpp"

#include <cstdint>
#include <filesystem>

namespace Velmar::Http {

struct BodyStoreSettings {
    // Bodies of known length up to this size are kept in memory; larger and chunked ones go to
    // a temporary file.
    std::uint64_t inMemoryLimit = 1048576;
    // Where temporary body files are made; kept private to this program (mode 0700).
    std::filesystem::path tempFolder;
};

// The temporary body folder below the root's run folder.
std::filesystem::path defaultBodyFolder(const platform::Root& root);
// Empties a body folder of what an earlier run, ended by a kill, was receiving: for an engine's
// start, before its server takes requests. A folder that cannot be emptied is logged.
void clearBodyFolder(const std::filesystem::path& folder);

// Keeps a request body as it arrives, in the request's memory buffer or its temporary file, and
// refuses bytes beyond the announced length. The request must outlive the store.
class RequestBodyStore {
public:
    static core::Result<RequestBodyStore> open(HttpRequest& request, std::int64_t content_length, bool chunked,
                                               const BodyStoreSettings& settings);

    // Stores the next bytes; false when they pass the announced length or cannot be written.
    bool write(core::ByteView bytes);

private:
    RequestBodyStore(HttpRequest& request, std::uint64_t limit) : request_(&request), limit_(limit) {}

    HttpRequest* request_;
    std::uint64_t limit_;
    std::uint64_t written_ = 0;
};

}  // namespace Velmar::Http
