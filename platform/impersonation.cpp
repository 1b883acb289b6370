#include "platform/impersonation.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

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

// What an account file looked like when the groups were looked up.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileStamp stampOf(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0) return {};
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// Looking the groups up opens and parses the account files, which costs more than the file access
// it guards, and a peer's every request impersonates. The last answer is kept while neither file
// changed, so an edited membership still counts from the next access on.
std::vector<gid_t> groupsOf(const sessions::Token& user) {
    static std::mutex mutex;
    static std::optional<sessions::Token> kept_user;
    static FileStamp kept_passwd, kept_group;
    static std::vector<gid_t> kept_groups;
    const FileStamp passwd = stampOf("/etc/passwd");
    const FileStamp group = stampOf("/etc/group");
    std::lock_guard lock(mutex);
    if (kept_user != user || !(kept_passwd == passwd) || !(kept_group == group)) {
        kept_groups = lookUpGroups(user);
        kept_user = user;
        kept_passwd = passwd;
        kept_group = group;
    }
    return kept_groups;
}

// setfsuid and setfsgid answer the previous value whether or not they succeeded; asking with
// an invalid id reads the current one back.
uid_t currentFsUid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t currentFsGid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

}  // namespace

core::Result<std::unique_ptr<Impersonation>> Impersonation::begin(const sessions::Token& user) {
    // A peer's every file access comes here: one call reads a list of usual length, and only a
    // longer one is asked for its size first.
    std::vector<gid_t> saved(kUsualGroupCount);
    int count = ::getgroups(static_cast<int>(saved.size()), saved.data());
    if (count < 0 && errno == EINVAL) {
        count = ::getgroups(0, nullptr);
        if (count >= 0) {
            saved.resize(static_cast<std::size_t>(count));
            count = ::getgroups(count, saved.data());
        }
    }
    if (count < 0) return core::errnoError("getgroups");
    saved.resize(static_cast<std::size_t>(count));
    std::unique_ptr<Impersonation> scope(new Impersonation(currentFsUid(), currentFsGid(), std::move(saved)));
    // A program that runs as the user already is that user; without privileges it could not
    // change its groups anyway.
    if (scope->saved_uid_ == user.uid && scope->saved_gid_ == user.gid && user.uid != 0 && ::geteuid() == user.uid)
        return scope;
    // Groups and gid first: once the uid is the user's, the thread may no longer change them.
    if (!setThreadGroups(groupsOf(user))) return core::errnoError("setgroups");
    ::setfsgid(user.gid);
    ::setfsuid(user.uid);
    if (currentFsGid() != user.gid || currentFsUid() != user.uid)
        return core::makeError(std::errc::operation_not_permitted, "impersonate uid " + std::to_string(user.uid));
    return scope;
}

Impersonation::~Impersonation() {
    ::setfsuid(saved_uid_);
    ::setfsgid(saved_gid_);
    (void)setThreadGroups(saved_groups_);
}

bool userHasAccess(const sessions::Token& user, const std::filesystem::path& path, UserAccess access) {
    auto scope = Impersonation::begin(user);
    if (!scope) return false;
    // With AT_EACCESS the kernel checks with the thread's file-system identity, which the
    // impersonation set; the C library's wrapper would emulate it with the effective ids.
    return ::syscall(SYS_faccessat2, AT_FDCWD, path.c_str(), access == UserAccess::read ? R_OK : W_OK, AT_EACCESS) == 0;
}

}  // namespace platform
