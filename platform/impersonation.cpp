#include "platform/impersonation.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform {
namespace {

constexpr std::size_t kUsualGroupCount = 32;

// The C library's setgroups changes every thread of the process; the system call changes only
// the calling one, as an impersonation must.
bool setThreadGroups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

std::vector<gid_t> lookUpGroups(const sessions::Token& user) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {user.gid};
    int count = static_cast<int>(kUsualGroupCount);
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, user.gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, user.gid, groups.data(), &count) < 0) return {user.gid};
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

// setfsuid and setfsgid answer the previous value whether or not they succeeded; asking with
// an invalid id reads the current one back.
uid_t currentFsUid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t currentFsGid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

// One call reads a list of usual length; only a longer one is asked for its size first.
core::Result<std::vector<gid_t>> currentGroups() {
    std::vector<gid_t> groups(kUsualGroupCount);
    int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    if (count < 0 && errno == EINVAL) {
        count = ::getgroups(0, nullptr);
        if (count >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            count = ::getgroups(count, groups.data());
        }
    }
    if (count < 0) return core::errnoError("getgroups");
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

struct ThreadState {
    Impersonation::Identity identity;
    uid_t effective_uid = 0;
};

// Who the calling thread is, read from the kernel at its first impersonation. Nothing but
// impersonations changes a thread's identity afterwards, and they keep this record in step, so
// a peer's file access costs no calls to find out whom to revert to.
thread_local std::optional<ThreadState> thread_state;

core::Result<ThreadState*> threadState() {
    if (thread_state) return &*thread_state;
    auto groups = currentGroups();
    if (!groups) return groups.error();
    thread_state = ThreadState{{currentFsUid(), currentFsGid(), std::move(*groups)}, ::geteuid()};
    return &*thread_state;
}

}  // namespace

core::Result<std::unique_ptr<Impersonation>> Impersonation::begin(const sessions::Token& user) {
    auto state = threadState();
    if (!state) return state.error();
    Identity& now = (*state)->identity;
    const auto unchanged = [] { return std::unique_ptr<Impersonation>(new Impersonation(std::nullopt)); };
    // A program that runs as the user already is that user; without privileges it could not
    // change its groups anyway.
    if (now.uid == user.uid && now.gid == user.gid && user.uid != 0 && (*state)->effective_uid == user.uid)
        return unchanged();
    const std::vector<gid_t>& groups = AccountGroups::system().of(user);
    if (now.uid == user.uid && now.gid == user.gid && now.groups == groups) return unchanged();
    std::unique_ptr<Impersonation> scope(new Impersonation(now));
    // Groups and gid first: once the uid is the user's, the thread may no longer change them.
    if (!setThreadGroups(groups)) {
        auto error = core::errnoError("setgroups");
        scope->saved_.reset();  // nothing was changed
        return error;
    }
    ::setfsgid(user.gid);
    ::setfsuid(user.uid);
    if (currentFsGid() != user.gid || currentFsUid() != user.uid)
        return core::makeError(std::errc::operation_not_permitted, "impersonate uid " + std::to_string(user.uid));
    now = Identity{user.uid, user.gid, groups};
    return scope;
}

Impersonation::~Impersonation() {
    if (!saved_) return;
    ::setfsuid(saved_->uid);
    ::setfsgid(saved_->gid);
    // A thread whose groups could not be put back is read from the kernel again next time.
    if (setThreadGroups(saved_->groups) && thread_state) thread_state->identity = std::move(*saved_);
    else thread_state.reset();
}

bool AccountGroups::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

namespace {

std::atomic<std::uint64_t> next_account_groups_serial{1};

// A thread's last answer, for the instance whose serial it names.
struct KeptGroups {
    std::uint64_t owner = 0;
    std::uint64_t reports = 0;
    sessions::Token user;
    std::vector<gid_t> groups;
};

thread_local KeptGroups kept_groups;

}  // namespace

AccountGroups::AccountGroups(std::array<std::filesystem::path, 2> files, Lookup lookup)
    : files_(std::move(files)), lookup_(std::move(lookup)), serial_(next_account_groups_serial++) {
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Account tools write a new file and rename it over the old one, or rewrite it in place.
    constexpr std::uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    bool watched = watch_ >= 0 && stop_ >= 0;
    for (const auto& file : files_)
        watched = watched && ::inotify_add_watch(watch_, file.parent_path().c_str(), kChanges) >= 0;
    if (!watched) return;
    watching_ = true;
    try {
        watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        watching_ = false;
    }
}

AccountGroups::~AccountGroups() {
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        watcher_.join();
    }
    if (watch_ >= 0) ::close(watch_);
    if (stop_ >= 0) ::close(stop_);
}

AccountGroups::Stamp AccountGroups::stampOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

void AccountGroups::watch() {
    pollfd waits[2] = {{watch_, POLLIN, 0}, {stop_, POLLIN, 0}};
    alignas(inotify_event) char buffer[4096];
    bool gone = false;
    while (!gone) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            gone = true;  // nothing can be told any more
        }
        if (waits[1].revents != 0) return;
        for (;;) {
            const ssize_t n = ::read(watch_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                gone = gone || (n < 0 && errno != EAGAIN);
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // A folder that went away is watched no more: its files are looked at each call.
                if (event->mask & IN_IGNORED) gone = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (gone) watching_.store(false, std::memory_order_release);
        reports_.fetch_add(1, std::memory_order_release);
    }
}

// The files are looked at before the lookup reads them: a change in between leaves a stamp
// older than the answer, which only makes a later call look up again.
bool AccountGroups::filesChanged(std::uint64_t reports) {
    if (user_ && reports == reports_seen_ && watching_.load(std::memory_order_acquire)) return false;
    reports_seen_ = reports;
    const std::array<Stamp, 2> stamps{stampOf(files_[0]), stampOf(files_[1])};
    if (stamps == stamps_) return false;
    stamps_ = stamps;
    return true;
}

const std::vector<gid_t>& AccountGroups::of(const sessions::Token& user) {
    KeptGroups& kept = kept_groups;
    const std::uint64_t reports = reports_.load(std::memory_order_acquire);
    if (kept.owner == serial_ && kept.reports == reports && kept.user == user &&
        watching_.load(std::memory_order_acquire))
        return kept.groups;
    const std::lock_guard lock(mutex_);
    if (filesChanged(reports) || user_ != user) {
        groups_ = lookup_(user);
        user_ = user;
    }
    kept = {serial_, reports, user, groups_};
    return kept.groups;
}

AccountGroups& AccountGroups::system() {
    static AccountGroups groups({"/etc/passwd", "/etc/group"}, lookUpGroups);
    return groups;
}

bool userHasAccess(const sessions::Token& user, const std::filesystem::path& path, UserAccess access) {
    auto scope = Impersonation::begin(user);
    if (!scope) return false;
    // With AT_EACCESS the kernel checks with the thread's file-system identity, which the
    // impersonation set; the C library's wrapper would emulate it with the effective ids.
    return ::syscall(SYS_faccessat2, AT_FDCWD, path.c_str(), access == UserAccess::read ? R_OK : W_OK, AT_EACCESS) == 0;
}

}  // namespace platform
