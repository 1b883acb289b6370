#pragma once

#include "platform/web_client.hpp"
#include "universe/share/webdav/drive_mount_records.hpp"
#include "universe/share/webdav/lock_table.hpp"
#include "universe/share/webdav/share_engine.hpp"
#include "universe/share/webdav/shared_folders.hpp"

#include <array>
#include <optional>

namespace tests {

// The engine's share as the connections see it: its folders, a console user, the mount records
// with each slot's drive sharing, and the client that reads peers' shares.
class FakeShareEngine : public Velmar::Http::ShareEngine {
public:
    explicit FakeShareEngine(const std::filesystem::path& home, Velmar::Http::LockTable::Settings lock_settings = {})
        : folders(home), lock_table(std::move(lock_settings)) {}

    const Velmar::Http::SharedFolders& sharedFolders() const override { return folders; }
    std::optional<platform::sessions::Token> consoleUserToken() const override { return user; }
    const Velmar::Http::DriveMountRecords& driveMounts() const override { return mounts; }
    bool sharesDrive(std::size_t slot) const override { return drive_sharing[slot]; }
    const platform::WebClient* webClient() const override { return client ? &*client : nullptr; }
    Velmar::Http::LockTable& locks() const override { return lock_table; }

    Velmar::Http::SharedFolders folders;
    std::optional<platform::sessions::Token> user;
    Velmar::Http::DriveMountRecords mounts{6};
    std::array<bool, 6> drive_sharing{};
    std::optional<platform::WebClient> client;
    mutable Velmar::Http::LockTable lock_table;
};

}  // namespace tests
