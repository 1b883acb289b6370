#include "platform/event.hpp"

#include "core/log.hpp"

#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(__linux__, "named events are built on inotify and open file description locks");

namespace platform {

struct Event::State {
    Reset reset = Reset::manual;
    std::string name;
    std::filesystem::path path;
    int fd = -1;  // named: the state file, flock(LOCK_SH) held for the life of the handle

    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;  // unnamed events only

    struct Pending {
        std::uint64_t id;
        asio::any_io_executor executor;  // tracked: keeps its io_context from running out of work
        EventWaiter::Handler handler;
    };
    std::vector<Pending> pending;

    ~State();  // a state that never reached an Event (a failed create) lets its file go here
    // With the mutex held: lets the named event's file go, removing it when this was its last holder.
    void releaseFileLocked();
    // With the mutex held: takes the set state (resetting an automatic event), true when it was set.
    bool consumeLocked();
    bool readNamed() const;
    void writeNamed(bool set_state) const;
    // Completes every wait that the current state satisfies and wakes blocked waitFor calls.
    void poke();
};

namespace {

constexpr char kSetByte = '1';
constexpr char kClearByte = '0';

// Serialises read-modify-write of one state file across processes.
class RecordLock {
public:
    explicit RecordLock(int fd) : fd_(fd) { apply(F_WRLCK); }
    ~RecordLock() { apply(F_UNLCK); }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    void apply(short type) {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 1;
        while (::fcntl(fd_, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
        }
    }
    int fd_;
};

// Watches the events folders of this process's named events, so that a set by another process
// wakes the waits of this one.
class NamedEventHub {
public:
    static NamedEventHub& instance() {
        static auto* hub = new NamedEventHub();  // lives until exit: its thread may still read
        return *hub;
    }

    void add(const std::shared_ptr<Event::State>& state) {
        std::lock_guard lock(mutex_);
        const auto dir = state->path.parent_path().string();
        if (inotify_fd_ >= 0 && !watched_dirs_.contains(dir)) {
            const int wd = ::inotify_add_watch(inotify_fd_, dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB);
            if (wd < 0) {
                core::log::warn("event", "cannot watch {}: errno {}", dir, errno);
            } else {
                // The kernel hands out the number of a removed watch again: the newest owner counts.
                watched_dirs_[dir] = wd;
                dirs_by_wd_[wd] = dir;
            }
        }
        states_[state->path.string()].push_back(state);
    }

    void remove(const Event::State* state) {
        // Other holders' states looked at here are let go after the lock: one of them may be the
        // last reference, and its end comes back here.
        std::vector<std::shared_ptr<Event::State>> looked_at;
        std::lock_guard lock(mutex_);
        auto it = states_.find(state->path.string());
        if (it == states_.end()) return;
        std::erase_if(it->second, [state, &looked_at](const std::weak_ptr<Event::State>& weak) {
            auto strong = weak.lock();
            const bool gone = !strong || strong.get() == state;
            looked_at.push_back(std::move(strong));
            return gone;
        });
        if (it->second.empty()) states_.erase(it);
    }

private:
    NamedEventHub() : inotify_fd_(::inotify_init1(IN_CLOEXEC)) {
        // Without inotify (the user's instances all taken, no descriptor left) the thread still
        // looks at every event now and then: a set by another process must wake a wait.
        if (inotify_fd_ < 0) core::log::warn("event", "inotify unavailable (errno {}); named events are polled", errno);
        std::thread([this] { run(); }).detach();
    }

    void run() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd ready{inotify_fd_, POLLIN, 0};
            const int polled = ::poll(&ready, inotify_fd_ < 0 ? 0 : 1, kRecheckMs);
            if (polled == 0) {
                // A change notice can be lost (a full kernel queue, a folder made anew): every named
                // event held here is looked at again now and then, so no wait hangs for good.
                pokeAll();
                continue;
            }
            if (polled < 0 && errno == EINTR) continue;
            const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return;
            }
            for (ssize_t offset = 0; offset < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->mask & IN_IGNORED) forgetWatch(event->wd);
                else if (event->mask & IN_Q_OVERFLOW) pokeAll();
                else if (event->len > 0) pokeFile(event->wd, event->name);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void forgetWatch(int wd) {
        std::lock_guard lock(mutex_);
        auto dir = dirs_by_wd_.find(wd);
        if (dir == dirs_by_wd_.end()) return;
        auto watched = watched_dirs_.find(dir->second);
        if (watched != watched_dirs_.end() && watched->second == wd) watched_dirs_.erase(watched);
        dirs_by_wd_.erase(dir);
    }

    void pokeAll() {
        std::vector<std::shared_ptr<Event::State>> targets;
        {
            std::lock_guard lock(mutex_);
            for (auto& [path, states] : states_)
                for (auto& weak : states)
                    if (auto strong = weak.lock()) targets.push_back(std::move(strong));
        }
        for (auto& state : targets) state->poke();
    }

    static constexpr int kRecheckMs = 250;

    void pokeFile(int wd, const char* name) {
        std::vector<std::shared_ptr<Event::State>> targets;
        {
            std::lock_guard lock(mutex_);
            auto dir = dirs_by_wd_.find(wd);
            if (dir == dirs_by_wd_.end()) return;
            auto it = states_.find((std::filesystem::path(dir->second) / name).string());
            if (it == states_.end()) return;
            for (auto& weak : it->second)
                if (auto strong = weak.lock()) targets.push_back(std::move(strong));
        }
        for (auto& state : targets) state->poke();
    }

    int inotify_fd_;
    std::mutex mutex_;
    std::map<std::string, int> watched_dirs_;
    std::map<int, std::string> dirs_by_wd_;
    std::map<std::string, std::vector<std::weak_ptr<Event::State>>> states_;
};

std::atomic<std::uint64_t> next_waiter_id{1};

bool sameFile(int fd, const std::filesystem::path& path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// An event's file, opened and locked by one more holder: shared, or exclusive when nobody else
// holds it (sole).
struct HeldFile {
    int fd = -1;
    bool sole = false;
};

// The last holder removes the file while it holds it exclusively, so a process that opened the
// file just before may lock a file that no longer has its name: it drops that one and looks the
// name up again. The name is checked after every lock taken.
core::Result<HeldFile> holdEventFile(const std::filesystem::path& path, int open_flags, mode_t mode,
                                     const std::string& what) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | open_flags, mode);
        if (fd < 0) return core::errnoError(what);
        const bool sole = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!sole && ::flock(fd, LOCK_SH) != 0) {
            auto error = core::errnoError("hold " + what);
            ::close(fd);
            return error;
        }
        if (sameFile(fd, path)) return HeldFile{fd, sole};
        ::close(fd);
    }
}

}  // namespace

Event::State::~State() {
    if (fd >= 0) releaseFileLocked();
}

void Event::State::releaseFileLocked() {
    // The event ends with its last holder, and so does its file (only an exclusive lock proves that
    // nobody else holds it).
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path)) ::unlink(path.c_str());
    ::close(std::exchange(fd, -1));  // drops the lifetime lock
}

bool Event::State::readNamed() const {
    char byte = kClearByte;
    return ::pread(fd, &byte, 1, 0) == 1 && byte == kSetByte;
}

void Event::State::writeNamed(bool set_state) const {
    const char byte = set_state ? kSetByte : kClearByte;
    if (::pwrite(fd, &byte, 1, 0) != 1) core::log::warn("event", "cannot write event {}: errno {}", name, errno);
}

bool Event::State::consumeLocked() {
    if (fd < 0) {
        if (!signalled) return false;
        if (reset == Reset::automatic) signalled = false;
        return true;
    }
    RecordLock lock(fd);
    if (!readNamed()) return false;
    if (reset == Reset::automatic) writeNamed(false);
    return true;
}

void Event::State::poke() {
    std::lock_guard lock(mutex);
    while (!pending.empty() && consumeLocked()) {
        Pending done = std::move(pending.front());
        pending.erase(pending.begin());
        asio::post(done.executor, [handler = std::move(done.handler)] { handler(std::error_code{}); });
    }
    changed.notify_all();
}

Event::Event(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The file is let go here, not when the last reference to the state goes: the watch thread may
// hold the state a moment longer, and a handle closed must be closed by the time the call returns.
Event::~Event() {
    if (state_->fd < 0) return;
    NamedEventHub::instance().remove(state_.get());
    std::lock_guard lock(state_->mutex);
    state_->releaseFileLocked();
}

std::shared_ptr<Event> Event::create(Reset reset, bool initially_set) {
    auto state = std::make_shared<State>();
    state->reset = reset;
    state->signalled = initially_set;
    return std::shared_ptr<Event>(new Event(std::move(state)));
}

bool Event::isValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() < 200;
}

core::Result<std::shared_ptr<Event>> Event::createNamed(const std::filesystem::path& events_dir,
                                                        const std::string& name, Reset reset,
                                                        bool initially_set, Access access) {
    if (!isValidName(name)) return core::makeError(std::errc::invalid_argument, "create event '" + name + "'");
    std::error_code ec;
    std::filesystem::create_directories(events_dir, ec);
    if (ec) return core::Error{ec, "create events folder " + events_dir.string()};

    auto state = std::make_shared<State>();
    state->reset = reset;
    state->name = name;
    state->path = events_dir / name;
    const mode_t mode = access == Access::localUsers ? 0666 : 0600;
    for (;;) {
        auto held = holdEventFile(state->path, O_CREAT, mode, "create event " + name);
        if (!held) return held.error();
        state->fd = held->fd;
        if (!held->sole) break;
        // Sole holder: the event is new (or left over by a process that ended), so it starts afresh.
        if (::fchmod(state->fd, mode) != 0) return core::errnoError("set access of event " + name);
        state->writeNamed(initially_set);
        if (::flock(state->fd, LOCK_SH) != 0) return core::errnoError("hold event " + name);
        // Between the exclusive and the shared lock an opener may have found the file without a
        // holder and removed it.
        if (sameFile(state->fd, state->path)) break;
        ::close(std::exchange(state->fd, -1));
    }
    NamedEventHub::instance().add(state);
    return std::shared_ptr<Event>(new Event(std::move(state)));
}

core::Result<std::shared_ptr<Event>> Event::openNamed(const std::filesystem::path& events_dir,
                                                      const std::string& name) {
    if (!isValidName(name)) return core::makeError(std::errc::invalid_argument, "open event '" + name + "'");
    auto state = std::make_shared<State>();
    state->name = name;
    state->path = events_dir / name;
    auto held = holdEventFile(state->path, 0, 0, "open event " + name);
    if (!held) return held.error();
    if (held->sole) {
        // Nobody holds it: the file was left by a process that ended, and goes now.
        ::unlink(state->path.c_str());
        ::close(held->fd);
        return core::makeError(std::errc::no_such_file_or_directory, "open event " + name + " (no holder)");
    }
    state->fd = held->fd;
    // Events that other programs create are manual-reset ones in this system.
    state->reset = Reset::manual;
    NamedEventHub::instance().add(state);
    return std::shared_ptr<Event>(new Event(std::move(state)));
}

void Event::set() {
    if (state_->fd >= 0) {
        RecordLock lock(state_->fd);
        state_->writeNamed(true);
    } else {
        std::lock_guard lock(state_->mutex);
        state_->signalled = true;
    }
    state_->poke();
}

void Event::reset() {
    if (state_->fd >= 0) {
        RecordLock lock(state_->fd);
        state_->writeNamed(false);
        return;
    }
    std::lock_guard lock(state_->mutex);
    state_->signalled = false;
}

bool Event::isSet() const {
    if (state_->fd >= 0) return state_->readNamed();
    std::lock_guard lock(state_->mutex);
    return state_->signalled;
}

bool Event::waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(state_->mutex);
    for (;;) {
        if (state_->consumeLocked()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Named events are also re-read now and then, in case a change notification was missed.
        state_->changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                      std::chrono::milliseconds(100)));
    }
}

const std::string& Event::name() const { return state_->name; }

EventWaiter::EventWaiter(asio::any_io_executor executor, std::shared_ptr<Event> event)
    : executor_(std::move(executor)), event_(std::move(event)), id_(next_waiter_id++) {}

EventWaiter::~EventWaiter() { cancel(); }

void EventWaiter::asyncWait(Handler handler) {
    auto& state = *event_->state_;
    {
        std::lock_guard lock(state.mutex);
        state.pending.push_back(
            {id_, asio::prefer(executor_, asio::execution::outstanding_work.tracked), std::move(handler)});
    }
    state.poke();
}

void EventWaiter::cancel() {
    auto& state = *event_->state_;
    std::lock_guard lock(state.mutex);
    for (auto it = state.pending.begin(); it != state.pending.end();) {
        if (it->id != id_) {
            ++it;
            continue;
        }
        asio::post(it->executor, [handler = std::move(it->handler)] { handler(asio::error::operation_aborted); });
        it = state.pending.erase(it);
    }
}

}  // namespace platform
