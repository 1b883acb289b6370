#pragma once

#include "core/bytes.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace Velmar::Http::Receiver {

// A reply to a sender's request; the connection writes its head and then draws its body in blocks.
// The base has no body: its answers are those of every body-less reply.
class HttpResponse {
public:
    explicit HttpResponse(std::uint32_t status = 200) : status_(status) {}
    virtual ~HttpResponse() = default;
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    virtual std::uint32_t StatusCode() const { return status_; }
    virtual std::uint64_t ContentLength() const { return 0; }
    // Whether drawing `count` more bytes reaches the end of the body.
    virtual bool IsBodyDone(std::uint64_t count) const;
    // Copies the next body bytes (as many as fit) and advances; false when the body is lost.
    virtual bool ReadBody(std::span<std::uint8_t> destination);

    // Names in their written form ("Content-Type"), written in byte-wise order of the names.
    std::map<std::string, std::string> headers;

protected:
    std::uint32_t status_;
};

// A reply whose body is a byte array held by the reply.
class BodyResponse : public HttpResponse {
public:
    BodyResponse(std::uint32_t status, core::Bytes body) : HttpResponse(status), body_(std::move(body)) {}
    BodyResponse() = default;

    std::uint64_t ContentLength() const override { return body_.size(); }
    bool IsBodyDone(std::uint64_t count) const override;
    bool ReadBody(std::span<std::uint8_t> destination) override;

protected:
    void setBody(core::Bytes body) {
        body_ = std::move(body);
        position_ = 0;
    }

private:
    core::Bytes body_;
    std::uint64_t position_ = 0;
};

// A head-only reply with a status the dispatcher chose (404, 405, 500).
class ErrorResponse : public HttpResponse {
public:
    explicit ErrorResponse(std::uint32_t status) : HttpResponse(status) {}
};

// A plain 200 without headers.
class FeedbackResponse : public HttpResponse {
public:
    FeedbackResponse() : HttpResponse(200) {}
};

// The reason phrase of a status; empty for a status the receiver never sends.
std::string GetReasonPhrase(std::uint32_t status);

}  // namespace Velmar::Http::Receiver
