#include "center/receiver/rtsp_responses.hpp"

#include "center/receiver/plist_node.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/request/http_request.hpp"
#include "center/receiver/session_streams.hpp"

#include <charconv>
#include <string_view>

namespace Velmar::Http::Receiver {

OptionsResponse::OptionsResponse() { headers["Public"] = kPublic; }

RecordResponse::RecordResponse() {
    headers["Audio-Latency"] = "11025";
    headers["Audio-Jack-Status"] = "connected; type=analog";
}

FlushResponse::FlushResponse(ReceiverSession& session, const HttpRequest& request) {
    constexpr std::string_view kPrefix = "seq=";
    const std::string_view info = request.FindHeader("rtp-info");
    if (info.size() <= 3 || !info.starts_with(kPrefix) || !session.audio) return;
    const char* first = info.data() + kPrefix.size();
    const char* last = info.data() + info.size();
    if (first != last && *first == '+') ++first;  // as a scanf conversion reads it
    int sequence = 0;
    if (std::from_chars(first, last, sequence).ec != std::errc()) return;
    session.audio->Flush(static_cast<std::uint16_t>(sequence));
}

TeardownResponse::TeardownResponse(ReceiverSession& session, const HttpRequest& request) {
    const auto root = readBinaryDictionary(request.body);
    if (!root) {
        status_ = 400;
        return;
    }
    bool audio = false;
    bool mirror = false;
    if (const plist_t streams = arrayItem(root.get(), "streams")) {
        const std::uint32_t count = plist_array_get_size(streams);
        for (std::uint32_t i = 0; i < count; ++i) {
            const plist_t element = plist_array_get_item(streams, i);
            if (plist_get_node_type(element) != PLIST_DICT) continue;
            const auto type = unsignedItem(element, "type");
            audio = audio || type == kAudioStreamType;
            mirror = mirror || type == kMirrorStreamType;
        }
    }
    if (audio && session.audio) session.audio->PostStop(false);
    if (mirror && session.mirror) session.mirror->PostStop(false);
    if (audio || mirror) return;
    if (session.context.send_to_main_window)
        session.context.send_to_main_window(WM_VELMAR_MIRROR_STOP, 0, reinterpret_cast<platform::ui::LParam>(&session));
    if (session.timing) session.timing->PostStop();
}

}  // namespace Velmar::Http::Receiver
