#include "center/receiver/session_map.hpp"

#include "center/receiver/receiver_session.hpp"

namespace Velmar::Http::Receiver {

SessionMap::SessionPtr SessionMap::find(const std::string& peer_address) const {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(peer_address);
    return found == sessions_.end() ? nullptr : found->second;
}

SessionMap::SessionPtr SessionMap::findBySetupId(const std::string& setup_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [address, session] : sessions_)
        if (session->setupId() == setup_id) return session;
    return nullptr;
}

SessionMap::SessionPtr SessionMap::insert(SessionPtr session) {
    std::lock_guard lock(mutex_);
    const std::string address = session->peer_address;
    return sessions_.try_emplace(address, std::move(session)).first->second;
}

std::vector<SessionMap::SessionPtr> SessionMap::ownedBy(const Connection* connection) const {
    std::lock_guard lock(mutex_);
    std::vector<SessionPtr> owned;
    for (const auto& [address, session] : sessions_)
        if (session->connection == connection) owned.push_back(session);
    return owned;
}

std::vector<SessionMap::SessionPtr> SessionMap::takeOwnedBy(const Connection* connection) {
    std::lock_guard lock(mutex_);
    std::vector<SessionPtr> owned;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second->connection == connection) {
            owned.push_back(std::move(it->second));
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    return owned;
}

}  // namespace Velmar::Http::Receiver
