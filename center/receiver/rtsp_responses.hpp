#pragma once

#include "center/receiver/http_response.hpp"

namespace Velmar::Http::Receiver {

struct HttpRequest;
struct ReceiverSession;

// The head-only replies of the RTSP vocabulary. Each constructor does the request's work.

// OPTIONS: the methods the receiver answers.
class OptionsResponse : public HttpResponse {
public:
    static constexpr char kPublic[] = "SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER, POST, GET";
    OptionsResponse();
};

// RECORD: playback may begin; the receiver only states its latency.
class RecordResponse : public HttpResponse {
public:
    RecordResponse();
};

// FLUSH: an "RTP-Info" that begins with "seq=N" drops the audio buffered up to N.
class FlushResponse : public HttpResponse {
public:
    FlushResponse(ReceiverSession& session, const HttpRequest& request);
};

// TEARDOWN: stops the streams its "streams" array names, or the window's playback and the timing
// client when it names none; 400 when the body is no property list.
class TeardownResponse : public HttpResponse {
public:
    TeardownResponse(ReceiverSession& session, const HttpRequest& request);
};

}  // namespace Velmar::Http::Receiver
