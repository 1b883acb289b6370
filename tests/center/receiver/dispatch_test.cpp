#include "center/receiver/dispatch.hpp"

#include "center/receiver/info_response.hpp"
#include "center/receiver/pairing.hpp"
#include "center/receiver/plist_node.hpp"
#include "center/receiver/receiver_stream_factory.hpp"
#include "center/receiver/rtsp_responses.hpp"
#include "center/receiver/session_streams.hpp"
#include "center/receiver/stream.hpp"
#include "center/receiver/stream_key_step.hpp"
#include "tests/center/receiver/audio_test_sender.hpp"
#include "tests/center/receiver/test_sender.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"

#include <asio/ip/udp.hpp>

#include <openssl/evp.h>
#include <plist/plist.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Velmar::Http::Receiver;

// What the stream doubles and the window were asked, in order.
using EventLog = std::vector<std::string>;

class RecordingNtp : public RaopNtp {
public:
    RecordingNtp(std::shared_ptr<ReceiverSession> session, EventLog& log, int id) : RaopNtp(std::move(session)), log_(log), id_(id) {}
    ~RecordingNtp() override { log_.push_back("timing" + std::to_string(id_) + " gone"); }
    bool Start(std::uint16_t sender_port, std::uint16_t& local_port) override {
        log_.push_back("timing" + std::to_string(id_) + " start " + std::to_string(sender_port));
        local_port = 7010;
        return true;
    }
    void PostStop() override { log_.push_back("timing" + std::to_string(id_) + " stop"); }
    std::int64_t ToLocalTime(std::int64_t sender_time) const override { return sender_time; }

private:
    EventLog& log_;
    int id_;
};

class RecordingRtp : public RaopRtp {
public:
    RecordingRtp(std::shared_ptr<ReceiverSession> session, EventLog& log, int id, int result)
        : RaopRtp(std::move(session)), log_(log), id_(id), result_(result) {}
    ~RecordingRtp() override { log_.push_back("audio" + std::to_string(id_) + " gone"); }
    void SetKeys(const SessionKey& key, const SessionKey&, const SharedSecret&) override {
        log_.push_back("audio" + std::to_string(id_) + " keys " + std::to_string(key[0]));
    }
    int Start(std::uint16_t sender_control_port, std::uint16_t& control_port, std::uint16_t& data_port) override {
        log_.push_back("audio" + std::to_string(id_) + " start " + std::to_string(sender_control_port));
        control_port = 6001;
        data_port = 6000;
        return result_;
    }
    void PostStop(bool release) override {
        log_.push_back("audio" + std::to_string(id_) + (release ? " release" : " stop"));
    }
    void Flush(std::uint16_t sequence) override { log_.push_back("audio flush " + std::to_string(sequence)); }

private:
    EventLog& log_;
    int id_;
    int result_;
};

class RecordingMirror : public RaopMirror {
public:
    RecordingMirror(std::shared_ptr<ReceiverSession> session, EventLog& log, int id) : RaopMirror(std::move(session)), log_(log), id_(id) {}
    ~RecordingMirror() override { log_.push_back("mirror" + std::to_string(id_) + " gone"); }
    void SetKeys(const SessionKey& key, const SharedSecret&) override {
        log_.push_back("mirror" + std::to_string(id_) + " keys " + std::to_string(key[0]));
    }
    int Start(std::uint64_t connection_id, std::uint16_t& data_port) override {
        log_.push_back("mirror" + std::to_string(id_) + " start " + std::to_string(connection_id));
        data_port = 7100;
        return 0;
    }
    void PostStop(bool release) override {
        log_.push_back("mirror" + std::to_string(id_) + (release ? " release" : " stop"));
    }

private:
    EventLog& log_;
    int id_;
};

class RecordingStreamFactory : public SessionStreamFactory {
public:
    explicit RecordingStreamFactory(EventLog& log) : log_(log) {}
    std::shared_ptr<RaopNtp> MakeTiming(std::shared_ptr<ReceiverSession> session) override {
        return std::make_shared<RecordingNtp>(std::move(session), log_, ++made_);
    }
    std::shared_ptr<RaopRtp> MakeAudio(std::shared_ptr<ReceiverSession> session) override {
        return std::make_shared<RecordingRtp>(std::move(session), log_, made_, audio_result);
    }
    std::shared_ptr<RaopMirror> MakeMirror(std::shared_ptr<ReceiverSession> session) override {
        return std::make_shared<RecordingMirror>(std::move(session), log_, made_);
    }
    int audio_result = 0;

private:
    EventLog& log_;
    int made_ = 0;
};

// A binary property list of the dictionary `fill` makes.
core::Bytes binaryPlist(const std::function<void(plist_t)>& fill) {
    PlistNode root(plist_new_dict());
    fill(root.get());
    return writeBinary(root.get());
}

// A dictionary whose containers nest `depth` deep, itself included.
core::Bytes nestedPlist(int depth) {
    return binaryPlist([depth](plist_t root) {
        plist_t inner = plist_new_array();
        for (int level = 3; level <= depth; ++level) {
            plist_t outer = plist_new_array();
            plist_array_append_item(outer, inner);
            inner = outer;
        }
        plist_dict_set_item(root, "nested", inner);
    });
}

plist_t dataNode(const core::Bytes& bytes) { return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

plist_t streamsNode(std::initializer_list<std::uint64_t> types) {
    plist_t streams = plist_new_array();
    for (const auto type : types) {
        plist_t element = plist_new_dict();
        plist_dict_set_item(element, "type", plist_new_uint(type));
        if (type == 110) plist_dict_set_item(element, "streamConnectionID", plist_new_uint(0x1122334455667788));
        if (type == 96) plist_dict_set_item(element, "controlPort", plist_new_uint(6010));
        plist_array_append_item(streams, element);
    }
    return streams;
}

// The decoder of a session whose stream objects are the desktop program's; only its sound is
// kept.
class RecordedSound final : public Stream {
public:
    bool OpenVideoDecoder() override { return false; }
    bool StartVideo() override { return false; }
    void StopVideo(bool) override {}
    void PushVideoPacket(std::int64_t, const std::uint8_t*, std::uint32_t) override {}
    void PushAudioPacket(const std::uint8_t* data, std::uint32_t length, std::int64_t) override {
        payloads.emplace_back(data, data + length);
    }

    std::vector<core::Bytes> payloads;
};

// The reply's property list as XML text for readable comparisons.
std::string xmlOf(const core::Bytes& body) {
    auto root = readBinaryDictionary(body);
    if (!root) return "unreadable";
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    std::string text(xml, length);
    std::free(xml);
    const auto start = text.find("<dict");
    const auto end = text.rfind("</plist>");
    text = text.substr(start, end - start);
    std::string compact;
    for (const char c : text)
        if (c != '\n' && c != '\t') compact += c;
    return compact;
}

class DispatchTest : public tests::DispatchFixture {
public:
    static constexpr std::uint8_t kSessionKeyByte = 0xA7;

    DispatchTest() {
        context_.stream_factory = factory_;
        context_.send_to_main_window = [this](platform::ui::UINT message, platform::ui::WParam wparam,
                                              platform::ui::LParam lparam) {
            auto* target = reinterpret_cast<ReceiverSession*>(lparam);
            if (message == WM_VELMAR_MIRROR_CREATE) {
                log_.push_back("window create");
                if (make_window_) target->mirror_window = std::make_shared<int>(0);
            } else if (message == WM_VELMAR_MIRROR_START) {
                log_.push_back("window start");
                *reinterpret_cast<std::uint8_t*>(wparam) = start_window_ ? 1 : 0;
            } else if (message == WM_VELMAR_MIRROR_STOP) {
                log_.push_back("window stop");
            } else if (message == WM_VELMAR_MIRROR_DESTROY) {
                log_.push_back("window destroy");
            }
        };
    }

    // The doubles write to the log, which goes before the base fixture's end.
    ~DispatchTest() override { releaseSessions(); }

    void useTestKeyStep() { context_.stream_key_step = std::make_shared<TestStreamKeyStep>(test_key_); }

    // "ekey" as test senders make it: the session key wrapped under the test key, then zeros.
    core::Bytes ekey() const {
        SessionKey session_key{};
        session_key.fill(kSessionKeyByte);
        core::Bytes out(24 + 48, 0);
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_CIPHER_CTX_set_flags(context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
        int length = 0;
        int tail = 0;
        EVP_EncryptInit_ex(context, EVP_aes_128_wrap(), nullptr, test_key_.data(), nullptr);
        EVP_EncryptUpdate(context, out.data(), &length, session_key.data(), static_cast<int>(session_key.size()));
        EVP_EncryptFinal_ex(context, out.data() + length, &tail);
        EVP_CIPHER_CTX_free(context);
        EXPECT_EQ(length + tail, 24);
        return out;
    }

    core::Bytes keyedSetup(std::uint64_t timing_port = 53001) const {
        return binaryPlist([&](plist_t root) {
            plist_dict_set_item(root, "eiv", dataNode(core::Bytes(16, 3)));
            plist_dict_set_item(root, "ekey", dataNode(ekey()));
            plist_dict_set_item(root, "timingPort", plist_new_uint(timing_port));
        });
    }

    // A verified sender whose keyed SETUP went through.
    void setUpStreams() {
        useTestKeyStep();
        tests::PairVerifySender sender;
        ASSERT_TRUE(pair(sender));
        ASSERT_EQ(send("SETUP", "/4711", keyedSetup())->StatusCode(), 200u);
        log_.clear();
    }

    SessionKey test_key_{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EventLog log_;
    std::shared_ptr<RecordingStreamFactory> factory_ = std::make_shared<RecordingStreamFactory>(log_);
    bool make_window_ = true;
    bool start_window_ = true;
};

TEST_F(DispatchTest, RoutesByMethodAndPath) {
    struct Case {
        std::string method;
        std::string path;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"GET", "/info", 200},
        {"GET", "/server-info", 404},
        {"POST", "/feedback", 200},
        {"POST", "/fp-setup", 404},
        {"POST", "/pair-verify", 404},          // no session
        {"OPTIONS", "*", 200},
        {"SETUP", "/4711", 500},                // no session
        {"GET_PARAMETER", "/4711", 404},        // unknown id
        {"SET_PARAMETER", "/", 404},            // no session of the address
        {"RECORD", "/4711", 404},
        {"FLUSH", "/4711", 404},
        {"TEARDOWN", "/4711", 404},
        {"ANNOUNCE", "/4711", 405},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.method + " " + test.path);
        EXPECT_EQ(send(test.method, test.path)->StatusCode(), test.status);
    }
    EXPECT_FALSE(session());
}

TEST_F(DispatchTest, OptionsListsTheMethods) {
    const auto reply = send("OPTIONS", "*");
    EXPECT_EQ(reply->headers, (std::map<std::string, std::string>{
                                  {"Public", "SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER, POST, GET"}}));
    EXPECT_EQ(reply->ContentLength(), 0u);
}

TEST_F(DispatchTest, SetupAnswersByItsBodyAndTheSendersProgress) {
    struct Case {
        const char* name;
        bool key_step;
        bool pair;
        std::function<core::Bytes(DispatchTest&)> body;
        std::uint32_t status;
        std::string reply;  // the reply's dictionary as compact XML; empty: no body
        std::uint32_t stage;
    };
    const auto keyed = [](DispatchTest& test) { return test.keyedSetup(); };
    const Case cases[] = {
        {"unreadable plist", true, true, [](DispatchTest&) { return core::Bytes{'b', 'p', 'l', 'i', 's', 't'}; }, 400, "", 3},
        {"empty body", true, true, [](DispatchTest&) { return core::Bytes{}; }, 400, "", 3},
        {"lone stream of type 97", true, true,
         [](DispatchTest&) { return binaryPlist([](plist_t root) { plist_dict_set_item(root, "streams", streamsNode({97})); }); },
         400, "", 3},
        {"stream with no keyed setup before", true, true,
         [](DispatchTest&) { return binaryPlist([](plist_t root) { plist_dict_set_item(root, "streams", streamsNode({96})); }); },
         400, "", 3},
        {"no keys and no streams", true, true, [](DispatchTest&) { return binaryPlist([](plist_t) {}); }, 200, "<dict/>", 4},
        {"nested as deep as allowed", true, true, [](DispatchTest&) { return nestedPlist(kMaxPlistDepth); }, 200, "<dict/>", 4},
        {"nested a level deeper", true, true, [](DispatchTest&) { return nestedPlist(kMaxPlistDepth + 1); }, 400, "", 3},
        {"verified sender without key step", false, true, keyed, 500, "", 2},
        {"unpaired sender", true, false, keyed, 500, "", 0},
        {"eiv of 15 bytes", true, true,
         [](DispatchTest& test) {
             return binaryPlist([&](plist_t root) {
                 plist_dict_set_item(root, "eiv", dataNode(core::Bytes(15, 3)));
                 plist_dict_set_item(root, "ekey", dataNode(test.ekey()));
             });
         },
         500, "", 3},
        {"ekey not under the test key", true, true,
         [](DispatchTest& test) {
             return binaryPlist([&](plist_t root) {
                 auto wrong = test.ekey();
                 wrong[5] ^= 1;
                 plist_dict_set_item(root, "eiv", dataNode(core::Bytes(16, 3)));
                 plist_dict_set_item(root, "ekey", dataNode(wrong));
             });
         },
         500, "", 3},
        {"keys of another type count as absent", true, true,
         [](DispatchTest&) {
             return binaryPlist([](plist_t root) {
                 plist_dict_set_item(root, "eiv", plist_new_string("x"));
                 plist_dict_set_item(root, "ekey", plist_new_uint(1));
             });
         },
         200, "<dict/>", 4},
        {"keyed", true, true, keyed, 200,
         "<dict><key>timingPort</key><integer>7010</integer><key>eventPort</key><integer>7000</integer></dict>", 4},
    };
    int address = 20;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string peer = "192.0.2." + std::to_string(address++);
        context_.stream_key_step.reset();
        if (test.key_step) useTestKeyStep();
        if (test.pair) {
            tests::PairVerifySender sender;
            ASSERT_TRUE(pair(sender, peer));
        } else {
            send("POST", "/pair-setup", core::Bytes(31), {}, peer);
        }
        const auto reply = send("SETUP", "/4711", test.body(*this), {}, peer);
        EXPECT_EQ(reply->StatusCode(), test.status);
        if (test.reply.empty()) {
            EXPECT_EQ(reply->ContentLength(), 0u);
        } else {
            EXPECT_EQ(xmlOf(bodyOf(*reply)), test.reply);
            EXPECT_EQ(reply->headers.at("Content-Type"), "application/x-apple-binary-plist");
        }
        ASSERT_TRUE(session(peer));
        EXPECT_EQ(session(peer)->stage, test.stage);
        EXPECT_EQ(session(peer)->setupId(), test.stage == 4 ? "4711" : "");
    }
}

TEST_F(DispatchTest, KeyedSetupStartsTheWindowAndTheStreamsWithTheSessionKey) {
    setUpStreams();
    useTestKeyStep();
    log_.clear();
    tests::PairVerifySender sender;
    ASSERT_TRUE(pair(sender, "192.0.2.99"));
    ASSERT_EQ(send("SETUP", "/1", keyedSetup(53002), {}, "192.0.2.99")->StatusCode(), 200u);
    EXPECT_EQ(log_, (EventLog{"window create", "timing2 start 53002", "audio2 keys 167", "mirror2 keys 167", "window start"}));
    EXPECT_EQ(session("192.0.2.99")->pairing->sharedSecret(), sender.shared());

    const auto streams = send("SETUP", "/1", binaryPlist([](plist_t root) {
                                  plist_dict_set_item(root, "streams", streamsNode({96, 110}));
                              }),
                              {}, "192.0.2.99");
    ASSERT_EQ(streams->StatusCode(), 200u);
    EXPECT_EQ(xmlOf(bodyOf(*streams)),
              "<dict><key>streams</key><array>"
              "<dict><key>dataPort</key><integer>6000</integer><key>controlPort</key><integer>6001</integer>"
              "<key>type</key><integer>96</integer></dict>"
              "<dict><key>dataPort</key><integer>7100</integer><key>type</key><integer>110</integer></dict>"
              "</array></dict>");
    // The sender's control port goes to the audio stream, where its resend requests are sent.
    EXPECT_EQ(log_[log_.size() - 2], "audio2 start 6010");
    EXPECT_EQ(log_.back(), "mirror2 start 1234605616436508552");
}

TEST_F(DispatchTest, KeyedSetupFailsWithoutWindowOrPlayback) {
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "playback does not start" : "no window");
        make_window_ = window;
        start_window_ = false;
        useTestKeyStep();
        tests::PairVerifySender sender;
        const std::string peer = window ? "192.0.2.51" : "192.0.2.50";
        ASSERT_TRUE(pair(sender, peer));
        EXPECT_EQ(send("SETUP", "/1", keyedSetup(), {}, peer)->StatusCode(), 500u);
        EXPECT_EQ(session(peer)->stage, 3u);
    }
}

TEST_F(DispatchTest, AFailingStreamStartEndsTheSetupWithItsStatus) {
    for (const auto& [result, status] : {std::pair{-1, 400u}, std::pair{1, 500u}}) {
        SCOPED_TRACE(result);
        factory_->audio_result = result;
        setUpStreams();
        EXPECT_EQ(send("SETUP", "/4711", binaryPlist([](plist_t root) {
                           plist_dict_set_item(root, "streams", streamsNode({96}));
                       }))->StatusCode(),
                  status);
    }
}

TEST_F(DispatchTest, ReplacedStreamObjectsAreStoppedAndTheSessionLivesOn) {
    setUpStreams();
    ASSERT_EQ(send("SETUP", "/4711", keyedSetup())->StatusCode(), 200u);
    // The new objects start while the old ones are stopped and go; the window stays.
    EXPECT_EQ(log_, (EventLog{"window create", "mirror1 release", "audio1 release", "timing1 stop", "timing2 start 53001",
                              "audio2 keys 167", "mirror2 keys 167", "window start", "mirror1 gone", "audio1 gone",
                              "timing1 gone"}));
    log_.clear();
    ASSERT_EQ(send("SETUP", "/4711", keyedSetup())->StatusCode(), 200u);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "window destroy"), 0);

    // The session ends with its three live objects, and only then.
    log_.clear();
    session()->Release();
    EXPECT_EQ(log_, (EventLog{"timing3 gone", "audio3 gone", "mirror3 gone", "window destroy"}));
}

TEST_F(DispatchTest, SessionWithoutStreamObjectsEndsWhenReleased) {
    useTestKeyStep();
    tests::PairVerifySender sender;
    ASSERT_TRUE(pair(sender));
    factory_.reset();
    context_.stream_factory = nullptr;
    EXPECT_EQ(send("SETUP", "/1", keyedSetup())->StatusCode(), 500u);  // the window was made
    log_.clear();
    session()->Release();
    EXPECT_EQ(log_, (EventLog{"window destroy"}));
}

TEST_F(DispatchTest, VolumeParametersMapDecibelsOntoTheMasterVolume) {
    context_.volume = std::make_shared<platform::SystemVolume>(platform::Root(temp_.path()));
    setUpStreams();
    const std::map<std::string, std::string> parameters{{"content-type", "text/parameters"}};
    const auto text = [](const std::string& value) { return core::Bytes(value.begin(), value.end()); };
    struct Case {
        std::string set;
        int percent;
        std::string reported;
    };
    const Case cases[] = {
        {"volume: -15\r\n", 50, "volume: -15.000\r\n"},
        {"volume: -144.000000\r\n", 0, "volume: -144.000\r\n"},
        {"volume: -40", 0, "volume: -144.000\r\n"},
        {"volume: 0.000000\r\n", 100, "volume: 0.000\r\n"},
        {"volume: 3", 100, "volume: 0.000\r\n"},
        {"volume: -29.9", 0, "volume: -144.000\r\n"},
        {"volume: -3", 90, "volume: -3.000\r\n"},
        {"volume: nan", 90, "volume: -3.000\r\n"},   // nothing changes
        {"Volume: -15", 90, "volume: -3.000\r\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.set);
        const auto set = send("SET_PARAMETER", "/4711", text(test.set), parameters);
        EXPECT_EQ(set->StatusCode(), 200u);
        EXPECT_EQ(set->ContentLength(), 0u);
        EXPECT_EQ(*context_.volume->get(), test.percent);
        const auto get = send("GET_PARAMETER", "/4711", text("volume\r\n"), parameters);
        EXPECT_EQ(tests::bytesOfText(bodyOf(*get)), test.reported);
        EXPECT_EQ(get->headers.at("Content-Type"), "text/parameters");
    }
}

TEST_F(DispatchTest, GetParameterAnswersOnlyForTheVolumeLine) {
    context_.volume = std::make_shared<platform::SystemVolume>(platform::Root(temp_.path()));
    setUpStreams();
    struct Case {
        std::string content_type;
        std::string body;
        bool answered;
    };
    const Case cases[] = {
        {"text/parameters", "volume\r\n", true},
        {"text/parameters", "progress\r\nvolume\r\n", true},
        {"text/parameters", "volumes\r\n", false},
        {"text/parameters", "", false},
        {"application/octet-stream", "volume\r\n", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.content_type + " " + test.body);
        const auto reply = send("GET_PARAMETER", "/", core::Bytes(test.body.begin(), test.body.end()),
                                {{"content-type", test.content_type}});
        EXPECT_EQ(reply->StatusCode(), 200u);
        EXPECT_EQ(reply->ContentLength() != 0, test.answered);
    }
    // Without a readable volume the sender hears -20 dB.
    context_.volume.reset();
    const auto unread = send("GET_PARAMETER", "/", core::Bytes{'v', 'o', 'l', 'u', 'm', 'e', '\r', '\n'},
                             {{"content-type", "text/parameters"}});
    EXPECT_EQ(tests::bytesOfText(bodyOf(*unread)), "volume: -20.000\r\n");
}

TEST_F(DispatchTest, FlushAndRecordReachTheAudioStream) {
    setUpStreams();
    const auto record = send("RECORD", "/4711");
    EXPECT_EQ(record->headers, (std::map<std::string, std::string>{{"Audio-Jack-Status", "connected; type=analog"},
                                                                   {"Audio-Latency", "11025"}}));
    for (const auto& [info, flushed] : {std::pair{"seq=7", true}, std::pair{"x seq=7", false},
                                        std::pair{"seq=", false}, std::pair{"seq=7;rtptime=3", true}}) {
        SCOPED_TRACE(info);
        log_.clear();
        EXPECT_EQ(send("FLUSH", "/4711", {}, {{"rtp-info", info}})->StatusCode(), 200u);
        EXPECT_EQ(log_, flushed ? EventLog{"audio flush 7"} : EventLog{});
    }
}

TEST_F(DispatchTest, FlushWithoutAudioStreamDoesNothing) {
    tests::PairVerifySender sender;
    ASSERT_TRUE(pair(sender));
    session()->stage = 4;
    EXPECT_EQ(send("FLUSH", "/", {}, {{"rtp-info", "seq=7"}})->StatusCode(), 200u);
}

TEST_F(DispatchTest, TeardownStopsWhatItNames) {
    struct Case {
        const char* name;
        core::Bytes body;
        std::uint32_t status;
        EventLog stopped;
    };
    const Case cases[] = {
        {"audio only", binaryPlist([](plist_t root) { plist_dict_set_item(root, "streams", streamsNode({96})); }), 200,
         {"audio1 stop"}},
        {"audio and mirroring", binaryPlist([](plist_t root) { plist_dict_set_item(root, "streams", streamsNode({110, 96})); }),
         200, {"audio1 stop", "mirror1 stop"}},
        {"empty streams", binaryPlist([](plist_t root) { plist_dict_set_item(root, "streams", plist_new_array()); }), 200,
         {"window stop", "timing1 stop"}},
        {"unknown type only", binaryPlist([](plist_t root) { plist_dict_set_item(root, "streams", streamsNode({97})); }),
         200, {"window stop", "timing1 stop"}},
        {"nested as deep as allowed", nestedPlist(kMaxPlistDepth), 200, {"window stop", "timing1 stop"}},
        {"nested a level deeper", nestedPlist(kMaxPlistDepth + 1), 400, {}},
        {"no plist", core::Bytes{1, 2, 3}, 400, {}},
        {"empty body", core::Bytes{}, 400, {}},
    };
    setUpStreams();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        log_.clear();
        const auto reply = send("TEARDOWN", "/4711", test.body);
        EXPECT_EQ(reply->StatusCode(), test.status);
        EXPECT_EQ(log_, test.stopped);
        EXPECT_TRUE(session());
    }
}

// The desktop program's stream objects on real sockets, as SETUP sets them up: the timing client
// asks the sender's timing port, the audio stream decrypts with the session's key and asks the
// control port SETUP named for a missing packet, and the mirroring stream listens.
TEST_F(DispatchTest, SetupHandsTheDesktopStreamObjectsTheirKeysAndPorts) {
    const std::string peer = "127.0.0.1";
    const auto loopback = asio::ip::make_address(peer);
    local_address_ = peer;
    context_.stream_factory = std::make_shared<ReceiverStreamFactory>();
    const auto sound = std::make_shared<RecordedSound>();
    context_.make_stream = [sound](ReceiverSession&) { return sound; };
    useTestKeyStep();
    tests::PairVerifySender sender;
    ASSERT_TRUE(pair(sender, peer));

    asio::ip::udp::socket sender_timing(io_, {loopback, 0});
    asio::ip::udp::socket sender_control(io_, {loopback, 0});
    asio::ip::udp::socket sender_data(io_, {loopback, 0});
    const auto keyed = send("SETUP", "/1", keyedSetup(sender_timing.local_endpoint().port()), {}, peer);
    ASSERT_EQ(keyed->StatusCode(), 200u);
    const auto keyed_reply = readBinaryDictionary(bodyOf(*keyed));
    ASSERT_TRUE(keyed_reply);
    const auto timing_port = unsignedItem(keyed_reply.get(), "timingPort").value_or(0);
    ASSERT_NE(timing_port, 0u);
    std::array<std::uint8_t, 64> request{};
    asio::ip::udp::endpoint request_source;
    std::size_t request_length = 0;
    sender_timing.async_receive_from(asio::buffer(request), request_source,
                                     [&](std::error_code error, std::size_t n) { request_length = error ? 0 : n; });
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return request_length != 0; }));
    EXPECT_EQ(request_length, 32u);
    EXPECT_EQ(request_source.port(), timing_port);

    const auto streams = send("SETUP", "/1", binaryPlist([&](plist_t root) {
                                  plist_t list = plist_new_array();
                                  plist_t audio = plist_new_dict();
                                  plist_dict_set_item(audio, "type", plist_new_uint(96));
                                  plist_dict_set_item(audio, "controlPort", plist_new_uint(sender_control.local_endpoint().port()));
                                  plist_array_append_item(list, audio);
                                  plist_t mirror = plist_new_dict();
                                  plist_dict_set_item(mirror, "type", plist_new_uint(110));
                                  plist_dict_set_item(mirror, "streamConnectionID", plist_new_uint(1));
                                  plist_array_append_item(list, mirror);
                                  plist_dict_set_item(root, "streams", list);
                              }),
                              {}, peer);
    ASSERT_EQ(streams->StatusCode(), 200u);
    const auto streams_reply = readBinaryDictionary(bodyOf(*streams));
    ASSERT_TRUE(streams_reply);
    const plist_t started = arrayItem(streams_reply.get(), "streams");
    ASSERT_TRUE(started);
    ASSERT_EQ(plist_array_get_size(started), 2u);
    const auto audio_data_port = unsignedItem(plist_array_get_item(started, 0), "dataPort").value_or(0);
    const auto mirror_port = unsignedItem(plist_array_get_item(started, 1), "dataPort").value_or(0);
    ASSERT_NE(audio_data_port, 0u);
    ASSERT_NE(mirror_port, 0u);

    SessionKey session_key;
    session_key.fill(kSessionKeyByte);
    SessionKey eiv;
    eiv.fill(3);
    const core::Bytes plain = tests::hex("00112233445566778899AABBCCDDEEFF 0102");
    for (const std::uint16_t sequence : {1, 3}) {
        const auto packet = tests::rtpPacket(sequence, 0, tests::encryptAudioPayload(session_key, eiv, sender.shared(), plain));
        sender_data.send_to(asio::buffer(packet), {loopback, static_cast<std::uint16_t>(audio_data_port)});
    }
    std::array<std::uint8_t, 64> resend{};
    std::size_t resend_length = 0;
    sender_control.async_receive(asio::buffer(resend), [&](std::error_code error, std::size_t n) { resend_length = error ? 0 : n; });
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return resend_length != 0 && !sound->payloads.empty(); }));
    EXPECT_EQ(sound->payloads.front(), plain);
    EXPECT_EQ(core::Bytes(resend.begin(), resend.begin() + static_cast<std::ptrdiff_t>(resend_length)),
              tests::hex("80D5 0000 0002 0001"));

    asio::ip::tcp::socket probe(io_);
    std::error_code connect_error;
    probe.connect({loopback, static_cast<std::uint16_t>(mirror_port)}, connect_error);
    EXPECT_FALSE(connect_error) << connect_error.message();
    probe.close();

    const auto made = session(peer);
    made->mirror->PostStop(true);
    made->audio->PostStop(true);
    made->timing->PostStop();
    releaseSessions();
    tests::settleIo(io_);
}

TEST_F(DispatchTest, InfoCarriesTheAdvertisedIdentity) {
    context_.computer_name = "Kim & Lee <Studio>";
    context_.setWifiMac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    const core::Bytes txt{5, 'a', '=', 'b', 'c', 'd'};
    context_.setAirplayTxt(txt);
    const auto reply = send("GET", "/info");
    ASSERT_EQ(reply->StatusCode(), 200u);
    EXPECT_EQ(reply->headers.at("Content-Type"), "application/x-apple-binary-plist");
    const auto root = readBinaryDictionary(bodyOf(*reply));
    ASSERT_TRUE(root);

    std::vector<std::string> keys;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root.get(), &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root.get(), iter, &key, &value);
        if (!key) break;
        keys.emplace_back(key);
        std::free(key);
    }
    std::free(iter);
    EXPECT_EQ(keys, (std::vector<std::string>{"audioFormats", "audioLatencies", "displays", "features",
                                              "keepAliveSendStatsAsBody", "deviceID", "model", "macAddress", "name", "pi",
                                              "sourceVersion", "statusFlags", "keepAliveLowPower", "vv", "txtAirPlay", "pk"}));
    const auto text = [&](plist_t node) {
        char* value = nullptr;
        plist_get_string_val(node, &value);
        std::string out = value ? value : "";
        std::free(value);
        return out;
    };
    const auto data = [&](const char* key) {
        char* value = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(plist_dict_get_item(root.get(), key), &value, &length);
        core::Bytes out(value, value + length);
        std::free(value);
        return out;
    };
    EXPECT_EQ(unsignedItem(root.get(), "features"), InfoResponse::kFeatures);
    EXPECT_EQ(text(plist_dict_get_item(root.get(), "name")), "Kim & Lee <Studio>");
    EXPECT_EQ(text(plist_dict_get_item(root.get(), "deviceID")), "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(text(plist_dict_get_item(root.get(), "macAddress")), "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(text(plist_dict_get_item(root.get(), "pi")), key_.pairing_id);
    const plist_t display = plist_array_get_item(plist_dict_get_item(root.get(), "displays"), 0);
    EXPECT_EQ(text(plist_dict_get_item(display, "uuid")), key_.display_id);
    EXPECT_EQ(data("txtAirPlay"), txt);
    auto pk = tests::bytesOf(key_.public_key);
    pk.push_back(0);
    EXPECT_EQ(data("pk"), pk);
}

}  // namespace
