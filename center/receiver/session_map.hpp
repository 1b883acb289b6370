#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Velmar::Http::Receiver {

class Connection;
struct ReceiverSession;

// The senders' sessions by peer address, shared by every connection of the receiver; each call
// takes the one lock.
class SessionMap {
public:
    using SessionPtr = std::shared_ptr<ReceiverSession>;

    SessionPtr find(const std::string& peer_address) const;
    // The first session, in address order, whose setup id is `setup_id`.
    SessionPtr findBySetupId(const std::string& setup_id) const;
    // Keeps the session under its peer address unless one is there already; the one kept.
    SessionPtr insert(SessionPtr session);
    std::vector<SessionPtr> ownedBy(const Connection* connection) const;
    // Takes the connection's sessions out of the map.
    std::vector<SessionPtr> takeOwnedBy(const Connection* connection);

private:
    mutable std::mutex mutex_;
    std::map<std::string, SessionPtr> sessions_;
};

}  // namespace Velmar::Http::Receiver
