#pragma once

#include "platform/sessions.hpp"

#include <optional>

namespace Velmar::Http {

class SharedFolders;

// What the WebDAV connections need of the engine beside the HTTPS server's part. The engine
// outlives its server; every call may come from a server thread.
class ShareEngine {
public:
    virtual ~ShareEngine() = default;

    virtual const SharedFolders& sharedFolders() const = 0;
    // The user whose rights every file access of a peer runs with; none until the desktop
    // program has announced its session.
    virtual std::optional<platform::sessions::Token> consoleUserToken() const = 0;
};

}  // namespace Velmar::Http
