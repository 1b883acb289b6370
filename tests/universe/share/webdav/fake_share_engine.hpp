#pragma once

#include "platform/web_client.hpp"
#include "universe/share/webdav/drive_mount_records.hpp"
#include "universe/share/webdav/file_workers.hpp"
#include "universe/share/webdav/lock_table.hpp"
#include "universe/share/webdav/share_engine.hpp"
#include "universe/share/webdav/shared_folders.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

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
    // On workers of its own, as the engines'; while held, jobs wait until the test lets them go.
    void postFileWork(std::function<void()> job) const override {
        {
            const std::lock_guard lock(held_mutex);
            if (hold_file_work) {
                held.push_back(std::move(job));
                held_changed.notify_all();
                return;
            }
        }
        workers.post(std::move(job));
    }
    void holdFileWork() {
        const std::lock_guard lock(held_mutex);
        hold_file_work = true;
    }
    // Whether a job is held, waiting for one up to `deadline`.
    bool waitForHeldWork(std::chrono::seconds deadline) {
        std::unique_lock lock(held_mutex);
        return held_changed.wait_for(lock, deadline, [this] { return !held.empty(); });
    }
    // Hands the held jobs to the workers, and the jobs to come too.
    void releaseFileWork() {
        const std::lock_guard lock(held_mutex);
        hold_file_work = false;
        for (auto& job : held) workers.post(std::move(job));
        held.clear();
    }

    Velmar::Http::SharedFolders folders;
    std::optional<platform::sessions::Token> user;
    Velmar::Http::DriveMountRecords mounts{6};
    std::array<bool, 6> drive_sharing{};
    std::optional<platform::WebClient> client;
    mutable Velmar::Http::LockTable lock_table;

private:
    mutable std::mutex held_mutex;
    mutable std::condition_variable held_changed;
    bool hold_file_work = false;
    mutable std::vector<std::function<void()>> held;
    // Last: its threads end before anything their jobs use.
    mutable Velmar::Http::FileWorkers workers;
};

}  // namespace tests
