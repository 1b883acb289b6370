#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace asio {
class thread_pool;
}

namespace Velmar::Http {

// The threads that carry the WebDAV methods' file-system work (a listing of a large folder, a
// copy of a tree, an upload copied into place) away from the HTTPS server's io threads, which
// also carry the other peers' requests and their input channels. So few that the listings built
// at once stay few, whatever the number of requests. Any thread may post; the destructor waits
// for the jobs posted.
class FileWorkers {
public:
    static constexpr std::size_t kThreads = 4;

    FileWorkers();
    ~FileWorkers();
    FileWorkers(const FileWorkers&) = delete;
    FileWorkers& operator=(const FileWorkers&) = delete;

    void post(std::function<void()> job);

private:
    std::unique_ptr<asio::thread_pool> pool_;
};

}  // namespace Velmar::Http
