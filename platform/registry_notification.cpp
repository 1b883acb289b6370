#include "platform/registry_notification.hpp"

#include "core/log.hpp"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

static_assert(__linux__, "registry change notification is built on inotify");

namespace platform {

struct RegistryNotification::State {
    int fd = -1;  // one inotify instance per registration, closed by the watcher thread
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

// Polls the inotify instances of every armed registration on one thread.
class Watcher {
public:
    static Watcher& instance() {
        static auto* watcher = new Watcher();  // lives until exit: its thread may still run
        return *watcher;
    }

    void add(const std::shared_ptr<RegistryNotification::State>& state) {
        std::lock_guard lock(mutex_);
        armed_.emplace(state->fd, state);
        wake();
    }

    void remove(const std::shared_ptr<RegistryNotification::State>& state) {
        std::lock_guard lock(mutex_);
        // A registration that already fired has given its descriptor back, and a newer one may hold
        // the same number by now: only the entry of this registration goes.
        auto it = armed_.find(state->fd);
        if (it != armed_.end() && it->second == state) {
            armed_.erase(it);
            retired_.push_back(state->fd);
        }
        wake();
    }

private:
    Watcher() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        std::thread([this] { run(); }).detach();
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    }

    void run() {
        for (;;) {
            std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                // Only this thread closes instances, so none closes under a running poll.
                for (const int fd : retired_) ::close(fd);
                retired_.clear();
                for (const auto& [fd, state] : armed_) fds.push_back({fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                core::log::error("registry", "change notification stops: errno {}", errno);
                return;
            }
            if (fds[0].revents != 0) {
                std::uint64_t count;
                [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
            }
            for (std::size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents != 0) check(fds[i].fd);
        }
    }

    void check(int fd) {
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        bool changed = false;
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            if (!isTemporaryValue(*event)) changed = true;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (!changed) return;
        std::shared_ptr<RegistryNotification::State> state;
        {
            std::lock_guard lock(mutex_);
            auto it = armed_.find(fd);
            if (it == armed_.end()) return;
            state = it->second;
            armed_.erase(it);
            retired_.push_back(fd);
        }
        state->event->set();
    }

    int wake_fd_;
    std::mutex mutex_;
    std::map<int, std::shared_ptr<RegistryNotification::State>> armed_;
    std::vector<int> retired_;
};

core::Result<void> watchTree(int fd, const std::filesystem::path& dir, bool subtree) {
    if (::inotify_add_watch(fd, dir.c_str(), kWatchMask) < 0) return core::errnoError("watch registry key " + dir.string());
    if (!subtree) return core::ok();
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        // A subkey that vanished meanwhile is itself a change the parent's watch reports.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::inotify_add_watch(fd, it->path().c_str(), kWatchMask);
    }
    return core::ok();
}

}  // namespace

core::Result<std::unique_ptr<RegistryNotification>> RegistryNotification::arm(const std::filesystem::path& key_dir,
                                                                               bool subtree,
                                                                               std::shared_ptr<Event> event) {
    auto state = std::make_shared<State>();
    state->event = std::move(event);
    state->fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (state->fd < 0) return core::errnoError("inotify for registry key " + key_dir.string());
    if (auto watched = watchTree(state->fd, key_dir, subtree); !watched) {
        ::close(state->fd);
        return watched.error();
    }
    Watcher::instance().add(state);
    return std::unique_ptr<RegistryNotification>(new RegistryNotification(std::move(state)));
}

RegistryNotification::~RegistryNotification() { Watcher::instance().remove(state_); }

}  // namespace platform
