#pragma once

#include "core/result.hpp"
#include "platform/ui/window_system_impl.hpp"
#include "platform/ui/window_wire.hpp"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::ui {

// Messages to and from the windows of other processes. Each top-level window of this process
// listens on its own AF_UNIX socket in the windows folder (mode 0700, so only this user's
// processes reach it); one thread accepts and reads requests and hands them to the window's
// queue, and the window's thread writes the answer when its procedure returns.
class RemoteWindows {
public:
    static core::Result<std::unique_ptr<RemoteWindows>> create(WindowSystem::Impl& impl, std::filesystem::path dir,
                                                               std::chrono::milliseconds query_timeout);
    ~RemoteWindows();
    RemoteWindows(const RemoteWindows&) = delete;
    RemoteWindows& operator=(const RemoteWindows&) = delete;

    // Idempotent: closes every socket and ends the accepting thread.
    void stop();
    // May be called with the window system's mutex held; never takes it.
    void listen(Hwnd hwnd);
    void unlisten(Hwnd hwnd);

    // Blocking; called without the window system's mutex.
    LResult send(const std::filesystem::path& socket, UINT message, WParam wparam, LParam lparam);
    bool post(const std::filesystem::path& socket, UINT message, WParam wparam, LParam lparam);

    struct Found {
        std::filesystem::path socket;
        wire::WindowIdentity identity;
    };
    // Class and title already lower-cased.
    std::optional<Found> find(const std::optional<std::wstring>& class_name, const std::optional<std::wstring>& title);

    // The file name of a window's socket in the windows folder: unique per process and window.
    static std::string socketName(Hwnd hwnd);
    const std::filesystem::path& dir() const { return dir_; }

    // Which messages may cross: the numbers-only ones and WM_COPYDATA (send only), as Windows
    // marshals them; a message whose parameters point into the sender's memory may not.
    static bool crossesProcesses(UINT message, bool sent);

private:
    RemoteWindows(WindowSystem::Impl& impl, std::filesystem::path dir, std::chrono::milliseconds query_timeout,
                  int wake_fd);
    void acceptLoop();
    void serve(int connection, Hwnd hwnd);

    WindowSystem::Impl& impl_;
    const std::filesystem::path dir_;
    const std::chrono::milliseconds query_timeout_;
    int wake_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    struct Listener {
        int fd = -1;
        std::filesystem::path path;
    };
    std::map<Hwnd, Listener> listeners_;
    std::vector<int> to_close_;
    std::thread thread_;
};

}  // namespace platform::ui
