#pragma once

#include "core/result.hpp"
#include "platform/root.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform::sim {

// Where a stand-in of a running instance takes velmar-sim's commands: run/sim/NAME.sock.
std::filesystem::path simControlPath(const Root& root, const std::string& name);

// Serves one stand-in's velmar-sim commands on a Unix stream socket, one text line per
// connection answered by the handler's reply, on a thread of its own. The folder is private to
// the user (0700); the socket goes away with the server.
class SimControlServer {
public:
    using Handler = std::function<std::string(const std::string& line)>;

    static core::Result<std::unique_ptr<SimControlServer>> start(const std::filesystem::path& socket_path,
                                                                  Handler handler);
    ~SimControlServer();
    SimControlServer(const SimControlServer&) = delete;
    SimControlServer& operator=(const SimControlServer&) = delete;

private:
    SimControlServer(std::filesystem::path path, int listen_fd, int wake_fd, Handler handler);
    void run();
    void serve(int fd);

    std::filesystem::path path_;
    int listen_fd_;
    int wake_fd_;
    Handler handler_;
    std::thread thread_;
};

// The words of a command line, and the replies: a first line "ok" followed by the answer, or
// "error: " and what went wrong.
std::vector<std::string> simCommandWords(const std::string& line);
std::string simReplyOk(const std::string& body = {});
std::string simReplyError(const std::string& text);

// Sends one command line to a stand-in and returns its reply; an error when no instance serves it.
core::Result<std::string> sendSimControl(const std::filesystem::path& socket_path, const std::string& line);

}  // namespace platform::sim
