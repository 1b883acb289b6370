#pragma once

#include "core/bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace Velmar::Http {

// A reply that a connection writes: its status, headers and a body read in pieces. Made by the
// connection kind for a complete request and owned by the connection until it is written.
class HttpResponse {
public:
    virtual ~HttpResponse() = default;

    virtual int Status() const = 0;
    // The body length is unknown and the body goes out with chunked coding.
    virtual bool IsChunked() const { return false; }
    // The body length when not chunked; 0 means no body.
    virtual std::int64_t ContentLength() const = 0;
    // Whether a "range" request may select parts of this reply's body.
    virtual bool ServesRanges() const { return false; }
    // From now on the body is `length` bytes from `start`; false when that cannot be served.
    virtual bool SelectRange(std::int64_t start, std::int64_t length) = 0;
    // Fills the buffer with the next body bytes and answers how many it wrote: the whole buffer
    // unless the body (or the selected range) ends first. Nothing on failure.
    virtual std::optional<std::size_t> ReadBody(std::span<std::uint8_t> buffer) = 0;

    // Headers of the reply's own; entries the connection writes itself take precedence.
    std::map<std::string, std::string> headers;
};

// A body held in memory, sent whole or, when asked, with chunked coding.
class BufferResponse : public HttpResponse {
public:
    BufferResponse(int status, core::Bytes body, bool chunked = false);

    int Status() const override { return status_; }
    bool IsChunked() const override { return chunked_; }
    std::int64_t ContentLength() const override { return static_cast<std::int64_t>(body_.size()); }
    bool SelectRange(std::int64_t start, std::int64_t length) override;
    std::optional<std::size_t> ReadBody(std::span<std::uint8_t> buffer) override;

private:
    int status_;
    core::Bytes body_;
    bool chunked_;
    std::size_t position_ = 0;
    std::size_t end_;
};

// A regular file answered with 200; serves ranges.
class FileResponse : public HttpResponse {
public:
    // Nothing when the file cannot be opened or is not a regular file.
    static std::unique_ptr<FileResponse> open(const std::filesystem::path& path, bool chunked = false);
    // Takes an open descriptor over, closing it when it names no regular file.
    static std::unique_ptr<FileResponse> adopt(int fd, bool chunked = false);
    ~FileResponse() override;

    int Status() const override { return 200; }
    bool IsChunked() const override { return chunked_; }
    std::int64_t ContentLength() const override { return size_; }
    bool ServesRanges() const override { return true; }
    bool SelectRange(std::int64_t start, std::int64_t length) override;
    std::optional<std::size_t> ReadBody(std::span<std::uint8_t> buffer) override;

private:
    FileResponse(int fd, std::int64_t size, bool chunked) : fd_(fd), size_(size), end_(size), chunked_(chunked) {}

    // Reads into `buffer` from `position_` until it is full or the file ends; the count read.
    std::size_t readAt(std::span<std::uint8_t> buffer);

    int fd_;
    std::int64_t size_;
    std::int64_t position_ = 0;  // of the next byte the body hands out
    std::int64_t end_;
    bool chunked_;
};

}  // namespace Velmar::Http
