#include "universe/share/clipboard/clipboard_sync.hpp"

#include "core/data_frame.hpp"
#include "core/utf16.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace Velmar::Clipboard {
namespace {

using platform::ui::Clipboard;
using platform::ui::Hwnd;

core::Bytes bytes(const std::string& text) { return core::Bytes(text.begin(), text.end()); }

// Records what the clipboard work asks of its engine; the flags say how the engine answers.
class RecordingPeers : public ClipboardPeers {
public:
    bool isServer() const override { return server; }
    bool sharingEnabled() const override { return enabled; }
    bool canShare(ClipboardKind) const override { return share; }
    void keepText(core::ByteView text) override { kept.assign(text.begin(), text.end()); }
    void clearKeptText() override { kept.clear(); }
    bool sendData(std::uint8_t type, core::ByteView payload) override {
        frames.push_back(core::encodeDataFrame(type, payload));
        return true;
    }
    DesktopFormats queryDesktopFormats() override {
        ++queries;
        return desktop;
    }
    bool requestRichFormats() override {
        rich_requests += pipe_up;
        return pipe_up;
    }
    bool clipboardOwned() const override { return owner != -1; }
    bool takeOwnership() override {
        if (owner != -1) return false;
        owner = 6;
        return true;
    }
    void startContent(ClipboardKind kind) override { content_kind = kind; }
    void releaseOwnership() override { owner = -1; }
    bool sendClaim(ClipboardKind kind, core::ByteView text) override {
        if (!control_up) return false;
        claims.emplace_back(static_cast<int>(kind), std::string(text.begin(), text.end()));
        return true;
    }

    bool server = true, enabled = true, share = true, pipe_up = true, control_up = true;
    DesktopFormats desktop;
    int owner = -1;
    ClipboardKind content_kind = ClipboardKind::release;
    core::Bytes kept;
    std::vector<core::Bytes> frames;
    std::vector<std::pair<int, std::string>> claims;
    int queries = 0, rich_requests = 0;
};

// Another program of the session keeps the clipboard open until released.
class HeldElsewhere {
public:
    HeldElsewhere() {
        thread_ = std::thread([this] {
            Clipboard::open({});
            holding_.set_value();
            release_.get_future().wait();
            Clipboard::close();
        });
        holding_.get_future().wait();
    }
    ~HeldElsewhere() { release(); }
    void release() {
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> holding_, release_;
    std::thread thread_;
};

ClipboardSync* g_sync = nullptr;

// Routes the messages as the engine window does.
platform::ui::LResult engineWindowProc(Hwnd hwnd, platform::ui::UINT message, platform::ui::WParam wparam,
                                       platform::ui::LParam lparam) {
    switch (message) {
        case platform::ui::WM_CREATE: g_sync->onCreate(hwnd); return 0;
        case platform::ui::WM_DESTROY: g_sync->onDestroy(hwnd); return 0;
        case platform::ui::WM_CLIPBOARDUPDATE: g_sync->onClipboardUpdate(hwnd); return 0;
        case platform::ui::WM_TIMER: g_sync->onTimer(hwnd, wparam); return 0;
        case ClipboardSync::kPeerFormats: g_sync->onPeerFormats(hwnd); return 1;
        case ClipboardSync::kClaimGranted: g_sync->onClaimGranted(hwnd); return 0;
        case ClipboardSync::kClaimEnded: g_sync->onClaimEnded(hwnd); return 0;
        default: return platform::ui::system().defWindowProc(hwnd, message, wparam, lparam);
    }
}

class ClipboardSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::WindowSystem::Options options;
        options.clock = clock_;
        windows_ = std::move(platform::ui::WindowSystem::create(options).value());
        g_sync = &sync_;
        windows_->registerClass({L"STATIC", &engineWindowProc});
        window_ = windows_->createWindowEx(0, L"STATIC", L"", 0, 0, 0, 0, 0, {}, 0);
        html_ = Clipboard::registerFormat(L"HTML Format");
        rtf_ = Clipboard::registerFormat(L"Rich Text Format");
    }
    void TearDown() override {
        windows_->destroyWindow(window_);
        windows_.reset();
        g_sync = nullptr;
    }
    void pump() {
        platform::ui::Msg msg;
        while (windows_->peekMessage(msg)) windows_->dispatchMessage(msg);
    }
    void tick(int ms) {
        clock_->advance(std::chrono::milliseconds(ms));
        pump();
    }
    // Another program of the session replaces the clipboard.
    static void copy(const std::vector<std::pair<platform::ui::UINT, core::Bytes>>& formats) {
        ASSERT_TRUE(Clipboard::open({}));
        Clipboard::empty();
        for (const auto& [format, block] : formats) Clipboard::setData(format, block);
        Clipboard::close();
    }
    static core::Bytes unicode(const std::string& utf8) {
        auto block = core::utf8ToUtf16Le(utf8);
        block.insert(block.end(), {0, 0});
        return block;
    }
    // Whether another thread, as another program does, gets the clipboard open now.
    static bool openableElsewhere() {
        return std::async(std::launch::async, [] {
                   const bool opened = Clipboard::open({});
                   if (opened) Clipboard::close();
                   return opened;
               }).get();
    }
    std::vector<core::Bytes> frames(const std::string& hex_text) {
        std::vector<core::Bytes> out;
        std::string rest = hex_text;
        for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest = rest.substr(bar + 1))
            out.push_back(tests::hex(rest.substr(0, bar)));
        if (!rest.empty()) out.push_back(tests::hex(rest));
        return out;
    }

    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
    RecordingPeers peers_;
    ClipboardSync sync_{peers_, {}};
    std::unique_ptr<platform::ui::WindowSystem> windows_;
    Hwnd window_;
    platform::ui::UINT html_ = 0, rtf_ = 0;
};

TEST_F(ClipboardSyncTest, ServerSendsTextWithoutCarriageReturnsAndEndsTheContent) {
    copy({{platform::ui::CF_UNICODETEXT, unicode("a\r\nb")}});
    pump();
    EXPECT_EQ(peers_.frames, frames("EF 2C 02 03 00 00 61 0A 62 | EF 2C C0 00 00 00"));
    EXPECT_EQ(peers_.kept, bytes("a\nb"));
    EXPECT_EQ(peers_.content_kind, ClipboardKind::text);
    EXPECT_EQ(peers_.owner, -1) << "the ownership goes back once the content is out";
    EXPECT_TRUE(openableElsewhere());
}

TEST_F(ClipboardSyncTest, ServerContentByFormats) {
    const core::Bytes dib{0x28, 0, 0, 0};
    const struct {
        const char* name;
        std::vector<std::pair<platform::ui::UINT, core::Bytes>> clipboard;
        DesktopFormats desktop;
        bool pipe_up;
        std::string frames;
        int rich_requests;
        int owner_after;
        std::string kept;
    } cases[] = {
        {"a bitmap alone", {{platform::ui::CF_DIB, dib}}, {}, true, "EF 2C 05 04 00 00 28 00 00 00 | EF 2C C0 00 00 00", 0,
         -1, ""},
        {"text and HTML: the desktop program sends the HTML and ends it",
         {{platform::ui::CF_UNICODETEXT, unicode("t")}, {platform::ui::CF_DIB, dib}}, {true, false}, true,
         "EF 2C 02 01 00 00 74", 1, 6, "t"},
        {"rich text alone", {{platform::ui::CF_HDROP, {1}}}, {false, true}, true, "", 1, 6, ""},
        {"HTML with the pipe down", {{platform::ui::CF_UNICODETEXT, unicode("t")}}, {true, false}, false,
         "EF 2C 02 01 00 00 74 | EF 2C C0 00 00 00", 0, -1, "t"},
        {"a file list is the desktop program's", {{platform::ui::CF_HDROP, {1}}}, {}, true, "", 0, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers_ = RecordingPeers{};
        peers_.kept = bytes("old");
        peers_.desktop = c.desktop;
        peers_.pipe_up = c.pipe_up;
        copy(c.clipboard);
        pump();
        EXPECT_EQ(peers_.frames, frames(c.frames));
        EXPECT_EQ(peers_.rich_requests, c.rich_requests);
        EXPECT_EQ(peers_.owner, c.owner_after);
        EXPECT_EQ(peers_.kept, bytes(c.kept));
    }
}

TEST_F(ClipboardSyncTest, ServerSendsNothingWhileTheClipboardIsOwnedOrSharingIsOff) {
    peers_.owner = 2;  // a client's content is being written here
    copy({{platform::ui::CF_UNICODETEXT, unicode("x")}});
    pump();
    peers_.owner = -1;
    peers_.enabled = false;
    copy({{platform::ui::CF_UNICODETEXT, unicode("y")}});
    pump();
    EXPECT_TRUE(peers_.frames.empty());
    EXPECT_EQ(peers_.queries, 0);
    EXPECT_EQ(sync_.updateCount(), 2u);
}

// Another program holds the clipboard open: the window tries again every 100 ms, five times.
TEST_F(ClipboardSyncTest, AClipboardHeldElsewhereIsTakenOnALaterTick) {
    copy({{platform::ui::CF_UNICODETEXT, unicode("late")}});
    HeldElsewhere holder;
    pump();
    EXPECT_EQ(peers_.queries, 1);
    EXPECT_EQ(sync_.retryCount(), 1u);
    tick(100);
    EXPECT_EQ(peers_.queries, 2);
    holder.release();  // held for 150 ms
    tick(100);
    EXPECT_EQ(peers_.queries, 3);
    EXPECT_EQ(sync_.retryCount(), 0u);
    EXPECT_EQ(peers_.frames, frames("EF 2C 02 04 00 00 6C 61 74 65 | EF 2C C0 00 00 00"));
    tick(500);
    EXPECT_EQ(peers_.queries, 3) << "the timer is gone";
}

TEST_F(ClipboardSyncTest, AClipboardHeldForASecondIsGivenUpAfterSixAttempts) {
    copy({{platform::ui::CF_UNICODETEXT, unicode("x")}});
    HeldElsewhere holder;
    pump();
    for (int i = 0; i < 10; ++i) tick(100);
    holder.release();
    EXPECT_EQ(peers_.queries, 6);
    EXPECT_EQ(sync_.retryCount(), 0u);
    EXPECT_TRUE(peers_.frames.empty());
}

class ClientClipboardSyncTest : public ClipboardSyncTest {
protected:
    void SetUp() override {
        ClipboardSyncTest::SetUp();
        peers_.server = false;
    }
    void answer(platform::ui::UINT message) {
        windows_->postMessage(window_, message, 0, 0);
        pump();
    }
};

TEST_F(ClientClipboardSyncTest, AGrantedClaimSendsTheHeldContentAndGivesTheClaimBack) {
    copy({{platform::ui::CF_UNICODETEXT, unicode("a\r\nb")}});
    pump();
    EXPECT_EQ(peers_.claims, (std::vector<std::pair<int, std::string>>{{1, "a\nb"}}));
    EXPECT_TRUE(sync_.claimOutstanding());
    EXPECT_FALSE(openableElsewhere()) << "held open until the server answers";
    EXPECT_TRUE(peers_.frames.empty());

    answer(ClipboardSync::kClaimGranted);
    EXPECT_EQ(peers_.frames, frames("EF 2C 02 03 00 00 61 0A 62 | EF 2C C0 00 00 00"));
    EXPECT_EQ(peers_.claims, (std::vector<std::pair<int, std::string>>{{1, "a\nb"}, {0, ""}}));
    EXPECT_FALSE(sync_.claimOutstanding());
    EXPECT_TRUE(openableElsewhere());
}

TEST_F(ClientClipboardSyncTest, ARefusedClaimFreesTheClipboardAtOnceAndTheNextCopyIsClaimed) {
    copy({{platform::ui::CF_UNICODETEXT, unicode("x")}});
    pump();
    answer(ClipboardSync::kClaimEnded);
    EXPECT_TRUE(openableElsewhere());
    EXPECT_FALSE(sync_.claimOutstanding());
    EXPECT_TRUE(peers_.frames.empty());

    copy({{platform::ui::CF_UNICODETEXT, unicode("y")}});
    pump();
    answer(ClipboardSync::kClaimGranted);
    EXPECT_EQ(peers_.claims, (std::vector<std::pair<int, std::string>>{{1, "x"}, {1, "y"}, {0, ""}}));
    EXPECT_EQ(peers_.frames, frames("EF 2C 02 01 00 00 79 | EF 2C C0 00 00 00"));
}

TEST_F(ClientClipboardSyncTest, AChangeDuringTheClaimIsReleasedAndClaimedAgain) {
    copy({{platform::ui::CF_UNICODETEXT, unicode("old")}});
    copy({{platform::ui::CF_UNICODETEXT, unicode("new")}});  // its update comes while the claim is out
    pump();
    EXPECT_EQ(sync_.updateCount(), 2u);
    answer(ClipboardSync::kClaimGranted);
    EXPECT_EQ(peers_.claims, (std::vector<std::pair<int, std::string>>{{1, "new"}, {0, ""}, {1, "new"}}));
    EXPECT_TRUE(peers_.frames.empty());
    answer(ClipboardSync::kClaimGranted);
    EXPECT_EQ(peers_.frames, frames("EF 2C 02 03 00 00 6E 65 77 | EF 2C C0 00 00 00"));
}

TEST_F(ClientClipboardSyncTest, AnUnansweredClaimLetsTheClipboardGoAndALateGrantIsReleased) {
    copy({{platform::ui::CF_UNICODETEXT, unicode("x")}});
    pump();
    tick(4900);
    EXPECT_FALSE(openableElsewhere());
    tick(100);
    EXPECT_TRUE(openableElsewhere());
    EXPECT_FALSE(sync_.claimOutstanding());
    EXPECT_EQ(peers_.claims, (std::vector<std::pair<int, std::string>>{{1, "x"}, {0, ""}}));
    answer(ClipboardSync::kClaimGranted);
    EXPECT_EQ(peers_.claims.size(), 3u);
    EXPECT_EQ(peers_.claims.back().first, 0);
    EXPECT_TRUE(peers_.frames.empty());
}

TEST_F(ClientClipboardSyncTest, WithoutAControlChannelNothingIsClaimedOrHeld) {
    peers_.control_up = false;
    copy({{platform::ui::CF_UNICODETEXT, unicode("x")}});
    pump();
    EXPECT_FALSE(sync_.claimOutstanding());
    EXPECT_TRUE(openableElsewhere());
}

TEST_F(ClipboardSyncTest, PeerFormatsAreWrittenWithoutBeingSentBack) {
    const core::Bytes old_html{'h'};
    const struct {
        const char* name;
        std::uint16_t code;
        std::string data;
        std::string text;      // the text afterwards; "-" none
        bool html_remains;
        bool rtf;
    } cases[] = {
        {"new text", 0x8002, "a\nb", "a\r\nb", false, false},
        {"a single CR stays single", 0x8002, "x\r\ny", "x\r\ny", false, false},
        {"rich text added", 0x0003, "{\\rtf}", "old", true, true},
        {"HTML alone", 0x8004, "<b>", "-", true, false},
        {"unknown kind", 0x0007, "?", "old", true, false},
        {"empty text", 0x8002, "", "old", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        copy({{platform::ui::CF_UNICODETEXT, unicode("old")}, {html_, old_html}});
        pump();
        peers_.frames.clear();
        const auto updates = sync_.updateCount();
        sync_.applyPeerFormat(window_, c.code, bytes(c.data));
        pump();
        EXPECT_EQ(Clipboard::text(), c.text == "-" ? std::nullopt : std::optional<std::wstring>(
                                                                          std::wstring(c.text.begin(), c.text.end())));
        EXPECT_EQ(Clipboard::isFormatAvailable(html_), c.html_remains);
        EXPECT_EQ(Clipboard::isFormatAvailable(rtf_), c.rtf);
        EXPECT_EQ(sync_.updateCount(), updates);
        EXPECT_TRUE(peers_.frames.empty());
    }
}

// The peer threads hand formats over without waiting for the window, which takes them in order.
TEST_F(ClipboardSyncTest, DeliveredFormatsWaitForTheWindowInOrder) {
    std::thread([&] {
        sync_.deliver(window_, 0x8002, bytes("t"));
        sync_.deliver(window_, 0x0004, bytes("<i>"));
        sync_.deliver(window_, 0x8002, bytes("u"));
        sync_.deliver(window_, 0x0005, bytes("dib"));
    }).join();
    pump();
    EXPECT_EQ(Clipboard::text(), L"u");
    EXPECT_FALSE(Clipboard::isFormatAvailable(html_));
    EXPECT_TRUE(Clipboard::isFormatAvailable(platform::ui::CF_DIB));
    EXPECT_TRUE(peers_.frames.empty());
}

// A peer's formats that arrive while another program reads the clipboard wait, in order, for it
// to let go; one that waits through every retry is dropped and the next is written.
TEST_F(ClipboardSyncTest, PeerFormatsWaitWhileTheClipboardIsHeldElsewhere) {
    {
        HeldElsewhere holder;
        sync_.deliver(window_, 0x8002, bytes("t"));
        sync_.deliver(window_, 0x0004, bytes("<p>"));
        pump();
        EXPECT_EQ(sync_.peerFormatsRetryCount(), 1u);
        tick(100);
        sync_.deliver(window_, 0x0003, bytes("{\\rtf}"));
        pump();
        EXPECT_EQ(sync_.peerFormatsRetryCount(), 2u) << "a new format waits for the timer too";
    }
    tick(100);
    EXPECT_EQ(sync_.peerFormatsRetryCount(), 0u);
    EXPECT_EQ(Clipboard::text(), L"t");
    EXPECT_TRUE(Clipboard::isFormatAvailable(html_));
    EXPECT_TRUE(Clipboard::isFormatAvailable(rtf_));
    EXPECT_TRUE(peers_.frames.empty());

    {
        HeldElsewhere holder;
        sync_.deliver(window_, 0x8002, bytes("lost"));
        pump();
        for (int i = 0; i < 5; ++i) tick(100);
        EXPECT_EQ(sync_.peerFormatsRetryCount(), 0u);
    }
    sync_.deliver(window_, 0x8002, bytes("next"));
    pump();
    EXPECT_EQ(Clipboard::text(), L"next");
}

}  // namespace
}  // namespace Velmar::Clipboard
