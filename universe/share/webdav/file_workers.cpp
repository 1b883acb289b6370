#include "universe/share/webdav/file_workers.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace Velmar::Http {

FileWorkers::FileWorkers() : pool_(std::make_unique<asio::thread_pool>(kThreads)) {}

FileWorkers::~FileWorkers() { pool_->join(); }

void FileWorkers::post(std::function<void()> job) { asio::post(*pool_, std::move(job)); }

}  // namespace Velmar::Http
