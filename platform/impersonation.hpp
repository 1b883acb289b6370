#pragma once

#include "core/result.hpp"
#include "platform/sessions.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {

// File access on a user's behalf on the calling thread only: while it lives, the thread opens,
// reads and creates files with the user's file-system uid, gid and groups, and without the
// privileges that let the program's own identity pass any permission. The destructor reverts the
// thread to the identity it had before, so an impersonation never outlives its scope. A thread
// that already has the user's identity is left as it is. Not movable: it belongs to the thread
// that began it.
class Impersonation {
public:
    static core::Result<std::unique_ptr<Impersonation>> begin(const sessions::Token& user);
    ~Impersonation();
    Impersonation(const Impersonation&) = delete;
    Impersonation& operator=(const Impersonation&) = delete;

    // The thread's file-system identity: what the kernel holds for it.
    struct Identity {
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
    };

private:
    explicit Impersonation(std::optional<Identity> saved) : saved_(std::move(saved)) {}

    std::optional<Identity> saved_;  // none when nothing was switched
};

// A user's groups as the account files give them. Looking them up opens and parses the files,
// which costs more than the file access it guards, and a peer's every request opens a file as the
// user: the last answer is kept while no file changed (same inode, size and modification time).
// A thread of its own waits for the kernel's reports of changes in the files' folders, so an
// unchanged answer costs the asking thread neither a system call nor a lock shared with the other
// threads; an edited membership counts from the call after the report came in, moments after the
// change. Any thread.
class AccountGroups {
public:
    using Lookup = std::function<std::vector<gid_t>(const sessions::Token&)>;

    AccountGroups(std::array<std::filesystem::path, 2> files, Lookup lookup);
    ~AccountGroups();
    AccountGroups(const AccountGroups&) = delete;
    AccountGroups& operator=(const AccountGroups&) = delete;

    // Valid on the calling thread until its next call.
    const std::vector<gid_t>& of(const sessions::Token& user);

    // /etc/passwd and /etc/group, read through the system's account database.
    static AccountGroups& system();

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const Stamp& other) const;
    };
    static Stamp stampOf(const std::filesystem::path& path);
    // Whether a file differs from its stamp, which it then takes; under the mutex.
    bool filesChanged(std::uint64_t reports);
    void watch();

    const std::array<std::filesystem::path, 2> files_;
    const Lookup lookup_;
    const std::uint64_t serial_;  // tells this instance's answers apart in the threads' copies
    int watch_ = -1;              // the folders' change notifications
    int stop_ = -1;               // wakes the watching thread to end
    std::thread watcher_;
    // Counts the batches of reports; while the folders are not watched (none could be, or one went
    // away), the files are looked at on each call.
    std::atomic<std::uint64_t> reports_{0};
    std::atomic<bool> watching_{false};

    std::mutex mutex_;
    std::uint64_t reports_seen_ = 0;
    std::optional<sessions::Token> user_;
    std::array<Stamp, 2> stamps_{};
    std::vector<gid_t> groups_;
};

enum class UserAccess { read, write };

// Whether the user may read (or write) the file or folder at `path`, by its permissions and the
// user's groups; false without such a path or when the thread cannot impersonate the user.
bool userHasAccess(const sessions::Token& user, const std::filesystem::path& path, UserAccess access);

}  // namespace platform
