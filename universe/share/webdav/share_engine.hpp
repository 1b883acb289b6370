#pragma once

#include "platform/sessions.hpp"

#include <cstddef>
#include <functional>
#include <optional>

namespace platform {
class WebClient;
}

namespace Velmar::Http {

class DriveMountRecords;
class LockTable;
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

    // The peers' drives that a server-mode engine relays reads to: the mount records, whether a
    // slot's device has drive sharing on, and the client that reads the peers' shares (none
    // where nothing is relayed).
    virtual const DriveMountRecords& driveMounts() const = 0;
    virtual bool sharesDrive(std::size_t slot) const = 0;
    virtual const platform::WebClient* webClient() const = 0;

    // The WebDAV write locks of the engine's share; the table guards itself.
    virtual LockTable& locks() const = 0;
    // Runs a WebDAV method's file-system work on the engine's file workers (FileWorkers).
    virtual void postFileWork(std::function<void()> job) const = 0;
};

}  // namespace Velmar::Http
