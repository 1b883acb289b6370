#include "center/core/drop_target_wnd.hpp"

#include "center/core/clipboard_files.hpp"
#include "center/core/drag_image_record.hpp"
#include "platform/drive_mounter.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/drag_drop.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/key_state.hpp"
#include "platform/ui/mouse_buttons.hpp"
#include "tests/center/core/center_fixture.hpp"

#include <gtest/gtest.h>

namespace {
// Names of their own: a unity batch puts other tests' helpers beside these.
namespace drop_strip_tests {

using namespace Velmar::Center;
using center_tests::CenterFixture;
using platform::ui::DataSource;
using platform::ui::DWORD;
using platform::ui::Point;
using platform::ui::Rect;

constexpr std::uint8_t kServerPc = 1;
constexpr std::uint8_t kClientPc = 0;
constexpr std::uint8_t kFlagsActive = core::DragReport::kActive;
constexpr std::uint8_t kImageFlag = core::DragReport::kFileRecord;
constexpr std::uint8_t kFilesFlag = core::DragReport::kTranslatePaths;
// PIPE_EVT_DEVICE_STATE's bits: connected, and a network link.
constexpr std::uint8_t kConnectedOverNetwork = 0x05;
constexpr std::uint8_t kOwnLink = 6;
// The strip's life as the system has it: before an entry, and after one.
constexpr unsigned kStripLifeMs = 80;
constexpr unsigned kEnteredLifeMs = 420;

// A drag at the left edge of the one 1920 x 1080 monitor, for the device of slot 2.
core::DragReport leftEdgeReport(std::uint8_t slot = 2) {
    core::DragReport report;
    report.edge = 0;
    report.slot = slot;
    report.channel = 1;
    report.flags = kFlagsActive;
    report.coordinate = 0x3FFF;
    report.strip_length = 1080;
    report.cursor = {0, 540};
    report.strip_point = {0, 0};
    report.monitor_corner = {1919, 1079};
    return report;
}

core::Bytes bytesOf(core::DragReport report, std::uint8_t flags, std::uint32_t number) {
    report.flags = flags;
    report.drag_number = number;
    const auto bytes = core::serialize(report);
    return core::Bytes(bytes.begin(), bytes.end());
}

core::Bytes concat(core::Bytes a, const core::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The shell's "DragImageBits" block of a width x height picture of one colour (pixels B, G, R, A).
core::Bytes shellImage(std::int32_t width, std::int32_t height, std::size_t extra_bytes = 0) {
    core::Bytes out(24);
    core::storeLe32(out.data(), static_cast<std::uint32_t>(width));
    core::storeLe32(out.data() + 4, static_cast<std::uint32_t>(height));
    core::storeLe32(out.data() + 8, 1);               // hot spot x
    core::storeLe32(out.data() + 12, 0);              // hot spot y
    core::storeLe32(out.data() + 16, 0x12345678);     // the bitmap's handle value
    core::storeLe32(out.data() + 20, 0x00FF00FF);     // colour key
    const std::size_t pixels = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    for (std::size_t i = 0; i < pixels; ++i) out.insert(out.end(), {0x10, 0x20, 0x30, 0xFF});
    out.resize(out.size() + extra_bytes);
    return out;
}

class DropStripTest : public CenterFixture {
protected:
    struct Frame {
        std::uint8_t parameter = 0;
        core::Bytes payload;
    };

    DropStripTest() { useMonitorDpi(96); }
    ~DropStripTest() override { platform::ui::setKeyPressed(platform::ui::virtualKeyOf(platform::ui::MouseButton::left), false); }

    // The window model again, its time in the test's hand, on one monitor of that DPI.
    void useMonitorDpi(unsigned dpi) {
        windows_.reset();
        platform::ui::WindowSystem::Options options;
        options.clock = clock_;
        options.monitors = {{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, dpi, true, L"DISPLAY1"}};
        windows_ = platform::ui::WindowSystem::create(options).value();
    }
    // The program linked to the engine end in that mode, one network link up, files of
    // C:\Shared shared.
    void linkUp(std::uint8_t mode) {
        if (mode == kServerPc) setMode(kServerPc);
        createWindow();
        acceptLink();
        answerHello(mode);
        engine_->customInfo().shared_folder_paths = {"C:\\Shared"};
        if (mode == kServerPc) {
            send(WM_VELMAR_DEVICE_STATE, 2, kConnectedOverNetwork);
            send(WM_VELMAR_DEVICE_STATE, 3, kConnectedOverNetwork);
        } else {
            send(WM_VELMAR_DEVICE_STATE, kOwnLink, 0x04);
        }
        ASSERT_NE(strip(), nullptr);
        framesSoFar();  // what the hello brought
    }
    CDropTargetWnd* strip() { return window_->dropStrip(); }
    bool stripShown() { return strip() != nullptr && windows().isWindowVisible(strip()->m_hWnd); }
    void showStrip(const core::DragReport& report) {
        const auto bytes = core::serialize(report);
        sendRecord(COPYDATA_DRAG_REPORT, core::Bytes(bytes.begin(), bytes.end()));
    }
    std::shared_ptr<DataSource> filesDrag(const std::wstring& first = L"C:\\Shared\\a.txt",
                                          std::optional<core::Bytes> image = shellImage(2, 2)) {
        auto data = std::make_shared<DataSource>();
        data->cacheData(platform::ui::CF_HDROP, platform::ui::writeDropFiles({Point{7, 9}, false, {first, L"D:\\b.txt"}}));
        if (image) data->cacheData(platform::ui::Clipboard::registerFormat(L"DragImageBits"), *image);
        return data;
    }
    // The OLE drag enters the strip as the window layer tells a registered target.
    void enter(const std::shared_ptr<platform::ui::DataObject>& data, DWORD keys = platform::ui::MK_LBUTTON) {
        auto [window, target] = platform::ui::dropTargetFor(strip()->m_hWnd);
        ASSERT_TRUE(target);
        DWORD effect = platform::ui::DROPEFFECT_COPY | platform::ui::DROPEFFECT_MOVE;
        target->dragEnter(data, keys, Point{0, 540}, effect);
        EXPECT_EQ(effect, platform::ui::DROPEFFECT_COPY) << "the strip always looks like it takes a copy";
    }
    // The button released over the strip.
    void release(const std::shared_ptr<platform::ui::DataObject>& data) {
        auto [window, target] = platform::ui::dropTargetFor(strip()->m_hWnd);
        ASSERT_TRUE(target);
        DWORD effect = platform::ui::DROPEFFECT_COPY;
        target->drop(data, 0, Point{0, 540}, effect);
        EXPECT_EQ(effect, platform::ui::DROPEFFECT_NONE) << "nothing is dropped on the strip";
    }
    void passTime(unsigned ms) {
        clock_->advance(std::chrono::milliseconds(ms));
        platform::ui::Msg msg;
        while (windows().peekMessage(msg)) windows().dispatchMessage(msg);
    }
    // Every PIPE_CMD_DROP_FILES the engine end has received since the last call: a marker
    // command sent now comes after all of them.
    std::vector<Frame> framesSoFar() {
        const std::uint8_t marker[2] = {0xAB, 0xCD};
        EXPECT_TRUE(engine_->serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_KEY_EVENT, 0, marker, 2));
        std::vector<Frame> out;
        for (;;) {
            const auto frame = tests::readWholePipeFrame(*engine_end_);
            if (frame[2] == core::PipeCommand::PIPE_CMD_KEY_EVENT) return out;
            if (frame[2] == core::PipeCommand::PIPE_CMD_DROP_FILES)
                out.push_back({frame[3], core::Bytes(frame.begin() + 7, frame.end())});
        }
    }
    static std::vector<core::Bytes> payloads(const std::vector<Frame>& frames) {
        std::vector<core::Bytes> out;
        for (const auto& frame : frames) {
            EXPECT_EQ(frame.parameter, 0);
            out.push_back(frame.payload);
        }
        return out;
    }
    // The DROPFILES block as it goes out: the list of the drag with the point's x telling where
    // the first file lies, its y as the drag had it.
    static core::Bytes sentFiles(std::int32_t place, const std::wstring& first = L"C:\\Shared\\a.txt") {
        return platform::ui::writeDropFiles({Point{place, 9}, false, {first, L"D:\\b.txt"}});
    }

    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
};

TEST_F(DropStripTest, EntryOfAFileDragSendsPictureThenFilesWithTheDragNumber) {
    linkUp(kServerPc);
    const auto report = leftEdgeReport();
    showStrip(report);
    ASSERT_TRUE(stripShown());
    EXPECT_EQ(windows().getWindowRect(strip()->m_hWnd), (Rect{0, 0, 1, 1080})) << "one pixel along the whole edge";
    enter(filesDrag());

    // The record written out by hand: 2 x 2, hot spot (1, 0), colour key from the block's bytes
    // 20-23 (not the handle value before them), kind 3, the pixels as the shell gave them.
    const core::Bytes record = {0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x03, 0x00, 0x00, 0x00,
                                0x10, 0x20, 0x30, 0xFF, 0x10, 0x20, 0x30, 0xFF, 0x10, 0x20, 0x30, 0xFF,
                                0x10, 0x20, 0x30, 0xFF};
    const std::vector<core::Bytes> expected = {
        concat(bytesOf(report, kFlagsActive | kImageFlag, 1), record),
        concat(bytesOf(report, kFlagsActive | kFilesFlag, 1), sentFiles(kFilesInSharedFolder)),
    };
    EXPECT_EQ(payloads(framesSoFar()), expected);
    // The hidden main window waits 1 x 1 at the monitor's corner while the peer takes the drag.
    EXPECT_TRUE(windows().isWindowVisible(hwnd_));
    EXPECT_EQ(windows().getWindowRect(hwnd_), (Rect{1919, 1079, 1920, 1080}));
    EXPECT_EQ(strip()->dropTarget().servedSlots(), (std::set<std::uint8_t>{2}));
}

TEST_F(DropStripTest, StripPlacementFollowsTheEdge) {
    linkUp(kClientPc);
    struct Case {
        std::string name;
        std::uint8_t edge;
        std::uint16_t length;
        Rect rect;
    };
    const Case cases[] = {
        {"left edge", 0, 1080, {0, 0, 1, 1080}},
        {"right edge, part of it", 1, 400, {0, 0, 1, 400}},
        {"top edge", 2, 1920, {100, 540, 2020, 541}},
        {"bottom edge without a strip", 3, 0, {0, 540, 1, 541}},
        {"no known edge", 7, 1080, {0, 540, 1, 541}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = leftEdgeReport();
        report.edge = c.edge;
        report.strip_length = c.length;
        report.strip_point = {100, 0};
        showStrip(report);
        EXPECT_EQ(windows().getWindowRect(strip()->m_hWnd), c.rect);
        send(WM_VELMAR_DROP_TARGET_RESET);
        EXPECT_FALSE(stripShown());
    }
}

TEST_F(DropStripTest, FilesOnAPeersDriveGoWithPlaceOneAndFilesNoPeerReachesAreRefused) {
    linkUp(kClientPc);
    platform::DriveMounter drives({platform::DriveMounter::tableFile(root_.drivesDir()), {}, {}});
    const core::RadioAddress server{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    engine_->configImage().current_server = 0x060504030201;
    window_->RebuildServerNames();
    ASSERT_TRUE(drives.markConnected('P', PeerShareHostPrefix(server) + "0a@SSL@7000\\DavWWWRoot"));
    const auto report = leftEdgeReport();

    showStrip(report);
    enter(filesDrag(L"P:\\docs\\x.txt", std::nullopt));
    EXPECT_EQ(payloads(framesSoFar()),
              (std::vector<core::Bytes>{concat(bytesOf(report, kFlagsActive | kFilesFlag, 1),
                                               sentFiles(kFilesOnPeerDrive, L"P:\\docs\\x.txt"))}));
    send(WM_VELMAR_DROP_TARGET_RESET);

    // A sibling folder that only begins like the shared one is not shared.
    showStrip(report);
    enter(filesDrag(L"C:\\SharedNot\\a.txt"));
    EXPECT_EQ(payloads(framesSoFar()), (std::vector<core::Bytes>{bytesOf(report, 0, 0)}));
    EXPECT_FALSE(stripShown());
    EXPECT_EQ(strip()->dropTarget().dragNumber(), 3u) << "the refused attempt was reset";
}

TEST_F(DropStripTest, EntriesThatCannotGoOnAreRefusedAndEndTheStrip) {
    linkUp(kServerPc);
    const auto report = leftEdgeReport();
    auto no_files = std::make_shared<DataSource>();
    no_files->cacheData(platform::ui::CF_UNICODETEXT, {'x', 0, 0, 0});
    struct Case {
        std::string name;
        std::shared_ptr<platform::ui::DataObject> data;
        DWORD keys;
    };
    const Case cases[] = {
        {"no file list", no_files, platform::ui::MK_LBUTTON},
        {"another button with the primary one", filesDrag(), platform::ui::MK_LBUTTON | platform::ui::MK_RBUTTON},
        {"the secondary button", filesDrag(), platform::ui::MK_RBUTTON},
        {"no data object", nullptr, platform::ui::MK_LBUTTON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showStrip(report);
        enter(c.data, c.keys);
        EXPECT_EQ(payloads(framesSoFar()), (std::vector<core::Bytes>{bytesOf(report, 0, 0)}));
        EXPECT_FALSE(stripShown());
    }
}

TEST_F(DropStripTest, StripWithoutAnEntryIsRefusedAfter80MsAndAnEntryWithoutTheKeepAfter420Ms) {
    linkUp(kClientPc);
    const auto report = leftEdgeReport();
    showStrip(report);
    passTime(kStripLifeMs - 1);
    EXPECT_TRUE(stripShown());
    passTime(1);
    EXPECT_FALSE(stripShown());
    EXPECT_EQ(payloads(framesSoFar()), (std::vector<core::Bytes>{bytesOf(report, 0, 0)}));

    showStrip(report);
    passTime(kStripLifeMs - 1);
    enter(filesDrag(L"C:\\Shared\\a.txt", std::nullopt));
    EXPECT_EQ(framesSoFar().size(), 1u) << "the files";
    passTime(kEnteredLifeMs - 1);
    EXPECT_TRUE(stripShown());
    passTime(1);
    EXPECT_FALSE(stripShown());
    EXPECT_EQ(payloads(framesSoFar()), (std::vector<core::Bytes>{bytesOf(report, 0, 0)}))
        << "the refusal keeps the engine program's drag number";
    // The timer's refusal only hides the strip: the drag keeps its number.
    EXPECT_EQ(strip()->dropTarget().dragNumber(), 1u);
}

struct ReEntryCase {
    std::string name;
    std::uint8_t mode;
    std::uint8_t second_slot;
    bool short_form;
};

class DropStripReEntryTest : public DropStripTest, public ::testing::WithParamInterface<ReEntryCase> {};

TEST_P(DropStripReEntryTest, SameDragAgainSendsTheReportAloneWhereThePeerHasTheFiles) {
    const auto& c = GetParam();
    linkUp(c.mode);
    const auto drag = filesDrag();
    showStrip(leftEdgeReport(2));
    enter(drag);
    EXPECT_EQ(framesSoFar().size(), 2u);
    passTime(kEnteredLifeMs);
    EXPECT_EQ(framesSoFar().size(), 1u) << "the refusal";

    // The drag reaches the edge again, still under its number.
    const auto again = leftEdgeReport(c.second_slot);
    showStrip(again);
    enter(drag);
    const auto frames = payloads(framesSoFar());
    if (c.short_form) {
        EXPECT_EQ(frames, (std::vector<core::Bytes>{bytesOf(again, kFlagsActive, 1)}));
        EXPECT_EQ(windows().getWindowRect(hwnd_), (Rect{1919, 1079, 1920, 1080}));
    } else {
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1], concat(bytesOf(again, kFlagsActive | kFilesFlag, 1), sentFiles(kFilesInSharedFolder)));
    }

    // A changed picture is another drag: everything goes again.
    passTime(kEnteredLifeMs);
    framesSoFar();
    drag->cacheData(platform::ui::Clipboard::registerFormat(L"DragImageBits"), shellImage(2, 3));
    showStrip(again);
    enter(drag);
    EXPECT_EQ(framesSoFar().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DropStripReEntryTest,
                         ::testing::Values(ReEntryCase{"Client", kClientPc, 2, true},
                                           ReEntryCase{"ServerSameSlot", kServerPc, 2, true},
                                           ReEntryCase{"ServerOtherSlot", kServerPc, 3, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DropStripTest, AfterTheKeepMessageAReleaseOverTheStripIsNoRefusal) {
    linkUp(kClientPc);
    const auto report = leftEdgeReport();
    const auto drag = filesDrag();

    // Without the keep message, the release refuses the drag.
    showStrip(report);
    enter(drag);
    framesSoFar();
    release(drag);
    EXPECT_EQ(payloads(framesSoFar()), (std::vector<core::Bytes>{bytesOf(report, 0, 0)}));
    EXPECT_FALSE(stripShown());

    showStrip(report);
    enter(drag);
    framesSoFar();
    send(WM_VELMAR_DROP_TARGET, 0, 1);
    passTime(kEnteredLifeMs);
    EXPECT_TRUE(stripShown()) << "kept past its life";
    // The drag's end does not take the strip away while the peer has it: this PC's drag is still
    // to be released over it.
    send(WM_VELMAR_DROP_TARGET, 0, 0);
    EXPECT_TRUE(stripShown());
    release(drag);
    EXPECT_TRUE(framesSoFar().empty());
    EXPECT_FALSE(stripShown());
}

TEST_F(DropStripTest, DragNumberSkipsZeroWhenItWraps) {
    linkUp(kClientPc);
    const auto report = leftEdgeReport();
    strip()->dropTarget().setDragNumber(0xFFFFFFFF);
    showStrip(report);
    enter(filesDrag(L"C:\\Shared\\a.txt", std::nullopt));
    EXPECT_EQ(payloads(framesSoFar()),
              (std::vector<core::Bytes>{concat(bytesOf(report, kFlagsActive | kFilesFlag, 0xFFFFFFFF),
                                               sentFiles(kFilesInSharedFolder))}));
    send(WM_VELMAR_DROP_TARGET, 0, 0);
    EXPECT_EQ(strip()->dropTarget().dragNumber(), 1u);
    showStrip(report);
    enter(filesDrag(L"C:\\Shared\\a.txt", std::nullopt));
    EXPECT_EQ(payloads(framesSoFar()),
              (std::vector<core::Bytes>{concat(bytesOf(report, kFlagsActive | kFilesFlag, 1),
                                               sentFiles(kFilesInSharedFolder))}));
}

TEST_F(DropStripTest, PictureIsScaledToNinetySixDpiByTheStripsMonitor) {
    useMonitorDpi(144);
    linkUp(kClientPc);
    const auto report = leftEdgeReport();
    showStrip(report);
    enter(filesDrag(L"C:\\Shared\\a.txt", shellImage(144, 144)));
    const auto frames = payloads(framesSoFar());
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[0].size(), 36u + 24u + 96u * 96u * 4u);
    EXPECT_EQ(core::Bytes(frames[0].begin(), frames[0].begin() + 36), bytesOf(report, kFlagsActive | kImageFlag, 1));
    const auto record = parseDragImageRecord(core::ByteView(frames[0]).subspan(36));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->width, 96);
    EXPECT_EQ(record->height, 96);
    EXPECT_EQ(record->kind, DragImageRecord::kKindStandard);
}

TEST_F(DropStripTest, MalformedPicturesAreLeftOutAndTheFilesStillGo) {
    struct Case {
        std::string name;
        core::Bytes block;
    };
    const Case cases[] = {
        {"one byte short", [] {
             auto block = shellImage(3, 3);
             block.pop_back();
             return block;
         }()},
        {"one byte over", shellImage(3, 3, 1)},
        {"zero width", shellImage(0, 9, 36)},
        {"negative height", shellImage(3, -3, 36)},
        {"32 bytes", shellImage(2, 1)},
        {"sides that wrap to the block's size", [] {
             auto block = shellImage(1, 4);
             core::storeLe32(block.data(), 0x40000001);
             return block;
         }()},
    };
    linkUp(kClientPc);
    const auto report = leftEdgeReport();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showStrip(report);
        enter(filesDrag(L"C:\\Shared\\a.txt", c.block));
        const auto frames = payloads(framesSoFar());
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0][3], kFlagsActive | kFilesFlag);
        send(WM_VELMAR_DROP_TARGET_RESET);
    }
}

TEST_F(DropStripTest, DragFromAPeerPassedOnRelaysTheHeldPictureOnlyWhenItIsARecord) {
    linkUp(kServerPc);
    const auto report = leftEdgeReport();
    const auto record = serialize(DragImageFromShellBlock(shellImage(2, 2), 96).value());
    // The drag source's data object: the files under the program's own format only.
    auto from_peer = std::make_shared<DataSource>();
    const auto files = platform::ui::writeDropFiles({Point{}, false, {L"C:\\Shared\\a.txt"}});
    from_peer->cacheData(platform::ui::CF_HDROP, files);
    from_peer->cacheData(platform::ui::Clipboard::registerFormat(L"VelmarDropFiles"), files);
    struct Case {
        std::string name;
        core::Bytes held;
        bool relayed;
    };
    const Case cases[] = {
        {"a record", record, true},
        {"a record cut short", core::Bytes(record.begin(), record.end() - 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_->dragImage() = c.held;
        engine_->setDragImageHeld(true);
        showStrip(report);
        enter(from_peer);
        const auto frames = payloads(framesSoFar());
        ASSERT_EQ(frames.size(), c.relayed ? 2u : 1u);
        if (c.relayed) {
            EXPECT_EQ(frames[0],
                      concat(bytesOf(report, kFlagsActive | kImageFlag, strip()->dropTarget().dragNumber()), record));
        }
        send(WM_VELMAR_DROP_TARGET_RESET);
        EXPECT_EQ(engine_->dragImage(), c.held) << "a peer's picture stays for the drag source";
    }
    // Toward a PC of the system no picture goes at all.
    auto to_pc = report;
    to_pc.flags |= core::DragReport::kPeerTypeC1;
    engine_->dragImage() = record;
    showStrip(to_pc);
    enter(from_peer);
    const auto frames = payloads(framesSoFar());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][3], kFlagsActive | core::DragReport::kPeerTypeC1 | kFilesFlag);
}

TEST_F(DropStripTest, MainWindowEventsEndMoveAndForgetTheStrip) {
    linkUp(kServerPc);
    const auto report = leftEdgeReport();
    const auto drag = filesDrag();
    const auto left = platform::ui::virtualKeyOf(platform::ui::MouseButton::left);

    // The link closing ends the strip at its first word.
    showStrip(report);
    enter(drag);
    send(WM_VELMAR_LINK_STATE, 1, 0);
    EXPECT_FALSE(stripShown());
    EXPECT_EQ(strip()->dropTarget().dragNumber(), 2u);
    EXPECT_TRUE(strip()->dropTarget().servedSlots().empty());

    // Slot 2's network link goes while slot 3's stays: slot 2 gets the files anew.
    showStrip(report);
    enter(drag);
    EXPECT_EQ(strip()->dropTarget().servedSlots(), (std::set<std::uint8_t>{2}));
    send(WM_VELMAR_DEVICE_STATE, 2, 0x01);
    EXPECT_TRUE(strip()->dropTarget().servedSlots().empty());
    send(WM_VELMAR_DROP_TARGET, 0, 1);

    // The input goes to the peer keeping the cursor: the strip waits 1 x 1 where the hidden
    // main window stood.
    send(WM_VELMAR_CAPTURE_STATE, 2, 0);
    EXPECT_TRUE(stripShown());
    EXPECT_EQ(windows().getWindowRect(strip()->m_hWnd), (Rect{1919, 1079, 1920, 1080}));

    // The input comes back with the button still held: the strip goes, the drop is reset once
    // the button is up.
    platform::ui::setKeyPressed(left, true);
    const auto number = strip()->dropTarget().dragNumber();
    send(WM_VELMAR_TARGET_CHANGED, 0, 255);
    EXPECT_FALSE(stripShown());
    EXPECT_TRUE(strip()->releaseCheckRunning());
    passTime(CDropTargetWnd::kReleaseCheckMs);
    EXPECT_EQ(strip()->dropTarget().dragNumber(), number);
    platform::ui::setKeyPressed(left, false);
    passTime(CDropTargetWnd::kReleaseCheckMs);
    EXPECT_FALSE(strip()->releaseCheckRunning());
    EXPECT_EQ(strip()->dropTarget().dragNumber(), number + 1);

    // A target change of the other direction leaves the strip alone.
    showStrip(report);
    send(WM_VELMAR_TARGET_CHANGED, 0, 0);
    EXPECT_TRUE(stripShown());
}

}  // namespace drop_strip_tests
}  // namespace
