#pragma once

#include "core/result.hpp"
#include "platform/sessions.hpp"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace platform {

// File access on a user's behalf on the calling thread only: while it lives, the thread opens,
// reads and creates files with the user's file-system uid, gid and groups, and without the
// privileges that let the program's own identity pass any permission. The destructor reverts the
// thread to the program's identity, so an impersonation never outlives its scope. Not movable:
// it belongs to the thread that began it.
class Impersonation {
public:
    static core::Result<std::unique_ptr<Impersonation>> begin(const sessions::Token& user);
    ~Impersonation();
    Impersonation(const Impersonation&) = delete;
    Impersonation& operator=(const Impersonation&) = delete;

private:
    Impersonation(uid_t uid, gid_t gid, std::vector<gid_t> groups)
        : saved_uid_(uid), saved_gid_(gid), saved_groups_(std::move(groups)) {}

    uid_t saved_uid_;
    gid_t saved_gid_;
    std::vector<gid_t> saved_groups_;
};

enum class UserAccess { read, write };

// Whether the user may read (or write) the file or folder at `path`, by its permissions and the
// user's groups; false without such a path or when the thread cannot impersonate the user.
bool userHasAccess(const sessions::Token& user, const std::filesystem::path& path, UserAccess access);

}  // namespace platform
