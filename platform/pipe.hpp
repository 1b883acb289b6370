#pragma once

#include "core/result.hpp"
#include "platform/root.hpp"
#include "platform/sessions.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/local/stream_protocol.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace platform {

using PipeStream = asio::local::stream_protocol::socket;

// Who is at the other end of a pipe.
struct PipePeer {
    uid_t uid = 0;
    pid_t pid = 0;
};

// Folder of a named pipe below the root: its Windows name without the "\\.\pipe\" prefix, each
// '\' made '#'. Only its owner (the console user) may enter it.
core::Result<std::filesystem::path> pipeDir(const Root& root, const std::string& pipe_name);

// One instance of a named pipe, as a Windows pipe created with at most one instance: it accepts a
// single client, and from the moment that client connects every further client's connect fails at
// once as busy, until the listener goes (its socket is removed with it) and the server creates the
// pipe again. While it exists, a second listener of the same name cannot be made.
class PipeListener {
public:
    // owner: the user whose processes may reach the pipe (the folder is made theirs when we are root).
    static core::Result<std::unique_ptr<PipeListener>> create(const asio::any_io_executor& executor, const Root& root,
                                                              const std::string& pipe_name, uid_t owner);
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Completes on the executor with the connected stream, or with operation_aborted after cancel.
    void asyncAccept(std::function<void(std::error_code, PipeStream)> handler);
    void cancel();

private:
    PipeListener(asio::local::stream_protocol::acceptor acceptor, std::filesystem::path socket_path, int lock_fd);
    void onClientWaiting(const std::function<void(std::error_code, PipeStream)>& handler);
    void removeInstance();

    asio::local::stream_protocol::acceptor acceptor_;
    std::filesystem::path socket_path_;
    int lock_fd_;
};

core::Result<PipePeer> pipePeer(PipeStream& stream);

// Connects to a named pipe; fails at once when no instance exists (no_such_file_or_directory) or
// its one instance is taken (device_or_resource_busy), so the client can wait and try again.
core::Result<PipeStream> connectPipe(const asio::any_io_executor& executor, const Root& root,
                                     const std::string& pipe_name);

}  // namespace platform
