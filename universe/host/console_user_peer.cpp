#include "universe/host/console_user_peer.hpp"

#include "platform/sessions.hpp"

#include <unistd.h>

namespace Velmar::Host {

uid_t ConsoleUserUid() {
    const auto console_user = platform::sessions::queryUserToken(platform::sessions::consoleSession());
    return console_user ? console_user->uid : ::getuid();
}

std::optional<platform::PipePeer> ConsoleUserPeer(platform::PipeStream& stream) {
    auto peer = platform::pipePeer(stream);
    if (!peer || (peer->uid != ConsoleUserUid() && peer->uid != 0)) return std::nullopt;
    return *peer;
}

}  // namespace Velmar::Host
