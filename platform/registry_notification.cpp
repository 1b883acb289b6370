#include "platform/registry_notification.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

static_assert(__linux__, "registry change notification is built on inotify");

namespace platform {

struct RegistryNotification::State {
    std::vector<int> watches;  // in the process's one inotify instance; empty once fired or dropped
    std::shared_ptr<Event> event;
};

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A value is written to "<name>.new" and renamed over the old one: only the rename is a change.
bool isTemporaryValue(const inotify_event& event) {
    if (event.len == 0) return false;
    const std::string_view name(event.name);
    return name.size() >= 4 && name.substr(name.size() - 4) == ".new";
}

// Every registration of the process watches through one inotify instance: instances are few per
// user (128 by default), and each engine program holds about ten registrations. Registrations
// of one folder share its watch, which goes when the last of them does.
class Watcher {
public:
    static Watcher& instance() {
        static auto* watcher = new Watcher();  // lives until exit: its thread may still run
        return *watcher;
    }

    core::Result<void> add(const std::shared_ptr<RegistryNotification::State>& state,
                           const std::filesystem::path& key_dir, bool subtree) {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 && !startLocked()) return core::errnoError("inotify for registry key " + key_dir.string());
        if (!watchLocked(state, key_dir)) {
            auto error = core::errnoError("watch registry key " + key_dir.string());
            forgetLocked(*state);
            return error;
        }
        if (!subtree) return core::ok();
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(key_dir, ec); !ec && it != std::filesystem::end(it);
             it.increment(ec)) {
            // A subkey that vanished meanwhile is itself a change the parent's watch reports.
            if (it->is_directory(ec) && !it->is_symlink(ec)) watchLocked(state, it->path());
        }
        return core::ok();
    }

    void remove(RegistryNotification::State& state) {
        std::lock_guard lock(mutex_);
        forgetLocked(state);
    }

private:
    // Made with the first registration, or a later one when the user had no instance left then.
    bool startLocked() {
        const int fd = ::inotify_init1(IN_CLOEXEC);
        if (fd < 0) return false;
        fd_ = fd;
        std::thread([this, fd] { run(fd); }).detach();
        return true;
    }

    bool watchLocked(const std::shared_ptr<RegistryNotification::State>& state, const std::filesystem::path& dir) {
        const int wd = ::inotify_add_watch(fd_, dir.c_str(), kWatchMask);
        if (wd < 0) return false;
        auto& holders = by_watch_[wd];
        if (std::find(holders.begin(), holders.end(), state) == holders.end()) {
            holders.push_back(state);
            state->watches.push_back(wd);
        }
        return true;
    }

    void forgetLocked(RegistryNotification::State& state) {
        for (const int wd : std::exchange(state.watches, {})) {
            auto it = by_watch_.find(wd);
            if (it == by_watch_.end()) continue;
            std::erase_if(it->second, [&state](const auto& holder) { return holder.get() == &state; });
            if (!it->second.empty()) continue;
            by_watch_.erase(it);
            ::inotify_rm_watch(fd_, wd);
        }
    }

    void run(int fd) {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                core::log::error("registry", "change notification stops: errno {}", errno);
                return;
            }
            std::vector<std::shared_ptr<RegistryNotification::State>> fired;
            {
                std::lock_guard lock(mutex_);
                for (ssize_t offset = 0; offset < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->mask & IN_Q_OVERFLOW) {
                        // Changes were lost: every registration hears of one, and looks again.
                        while (!by_watch_.empty()) {
                            const auto holders = by_watch_.begin()->second;
                            for (const auto& holder : holders) {
                                forgetLocked(*holder);
                                fired.push_back(holder);
                            }
                        }
                        continue;
                    }
                    auto it = by_watch_.find(event->wd);
                    if (it == by_watch_.end()) continue;
                    if (event->mask & IN_IGNORED) {
                        // The folder went: its watch is no more, and a later number may be another's.
                        const auto holders = std::move(it->second);
                        by_watch_.erase(it);
                        for (const auto& holder : holders) std::erase(holder->watches, event->wd);
                        continue;
                    }
                    if (isTemporaryValue(*event)) continue;
                    // Each registration fires once: it is over from here on.
                    const auto holders = it->second;
                    for (const auto& holder : holders) {
                        forgetLocked(*holder);
                        fired.push_back(holder);
                    }
                }
            }
            for (const auto& state : fired) state->event->set();
        }
    }

    int fd_ = -1;
    std::mutex mutex_;
    std::map<int, std::vector<std::shared_ptr<RegistryNotification::State>>> by_watch_;
};

}  // namespace

core::Result<std::unique_ptr<RegistryNotification>> RegistryNotification::arm(const std::filesystem::path& key_dir,
                                                                               bool subtree,
                                                                               std::shared_ptr<Event> event) {
    auto state = std::make_shared<State>();
    state->event = std::move(event);
    if (auto watched = Watcher::instance().add(state, key_dir, subtree); !watched) return watched.error();
    return std::unique_ptr<RegistryNotification>(new RegistryNotification(std::move(state)));
}

RegistryNotification::~RegistryNotification() { Watcher::instance().remove(*state_); }

}  // namespace platform
