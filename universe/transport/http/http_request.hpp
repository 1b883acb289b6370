#pragma once

#include "core/bytes.hpp"
#include "platform/body_file.hpp"
#include "universe/transport/http/uri.hpp"

#include <map>
#include <string>
#include <string_view>

namespace Velmar::Http {

// One request of a connection: what its head said and, once read, its body. Created by the
// request parser for each head; owned by the connection until the reply is written.
struct HttpRequest {
    std::string method;   // upper-cased
    std::string sentMethod;  // as the peer wrote it: its Digest answer hashes this form
    std::string version;  // eight characters, the first four always "HTTP"
    ParsedUri uri;        // the target; uri.text is what Digest authentication compares
    std::string path;     // the percent-decoded target path, valid UTF-8 without NUL
    // One entry per header name: names lower-case, values trimmed (and lower-cased unless the
    // header keeps its case); repeated headers joined with ", ", content-length replaced.
    std::map<std::string, std::string, std::less<>> headers;

    core::Bytes body;   // the body when it is held in memory
    platform::BodyFile bodyFile;  // the body when it went to a temporary file
    bool putUpload = false;       // the body file is the source of a PUT and stays a file
    bool bodyInFile = false;      // the body is written to bodyFile
    bool bodyLoadFailed = false;  // the body file could not be read back: answer 500

    // The value of a lower-case header name, or an empty text.
    const std::string& FindHeader(std::string_view name) const;

    // Once the body is complete: a body file that is not a PUT upload is read into `body` (up to
    // 4 GiB less one byte) and deleted; a PUT upload's file is only closed.
    void LoadBodyFile();
    // Deletes the body file; `ok` false marks the body as lost.
    void DiscardBodyFile(bool ok);
};

}  // namespace Velmar::Http
