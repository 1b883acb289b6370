#include "center/receiver/player/mirror_screen.hpp"

#include "center/receiver/picture_tally.hpp"
#include "center/receiver/player/picture_format.hpp"
#include "center/receiver/player/pointer_sender.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/stream.hpp"
#include "center/ui/resource.h"
#include "core/log.hpp"
#include "core/pipe_frame.hpp"
#include "platform/os.hpp"
#include "platform/ui/data_exchange.hpp"
#include "platform/ui/native_surface.hpp"
#include "platform/ui/window_system.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <atomic>
#include <chrono>

namespace Velmar::Http::Receiver {

using namespace platform::ui;

namespace {

constexpr char kMirrorScreenArea[] = "mirror";
constexpr wchar_t kUnknownDevice[] = L"Unknown Device (Velmar Center)";
// The frame styles that full screen takes away and gives back.
constexpr DWORD kFrameStyles = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// SDL is set up once for all mirroring windows, on the GUI thread, and ended with the last
// window, not the last object.
int g_live_screens = 0;
bool g_sdl_initialised = false;

int chromaHeight(int height) { return (height + 1) >> 1; }

// Real time, also under a test's manual clock: what the drawing costs is the machine's.
double wallSeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

BEGIN_MESSAGE_MAP(MirrorScreen, CDialogEx)
    ON_MESSAGE(WM_CLOSE, &MirrorScreen::OnCloseRequest)
    ON_MESSAGE(WM_PAINT, &MirrorScreen::OnPaintRequest)
    ON_MESSAGE(WM_ACTIVATE, &MirrorScreen::OnActivateMessage)
    ON_MESSAGE(WM_SIZE, &MirrorScreen::OnSizeMessage)
    ON_MESSAGE(WM_MOVE, &MirrorScreen::OnMoveMessage)
    ON_MESSAGE(WM_DISPLAYCHANGE, &MirrorScreen::OnDisplayChangeMessage)
    ON_MESSAGE(WM_TIMER, &MirrorScreen::OnTimerMessage)
END_MESSAGE_MAP()

MirrorScreen::MirrorScreen(ReceiverSession& session, MirrorScreenSetup setup)
    : CDialogEx(static_cast<UINT>(IDD_MIRROR_SCREEN)),
      session_(session),
      setup_(std::move(setup)),
      audio_(AudioOutput::Links{samples_,
                                [this] { return session_.stream ? session_.stream->levels().audio_serial : 0; },
                                pacer_.audioClock(), pacer_.externalClock(), pacer_.externalLock(), [this] { return now(); }},
             AudioDevice::sdl()) {
    // The strand's jobs may outlive the window: they hold the command sender, not the window.
    auto send_record = [send = setup_.pointer.send](const core::PointerEvent& event) {
        std::array<std::uint8_t, core::kPointerEventSize> record{};
        core::writePointerEvent(event, record);
        send(core::PipeCommand::PIPE_CMD_POINTER_EVENT, 0, record);
    };
    pointer_sender_ = PointerSender::create(session_.io.get_executor(), std::move(send_record));
}

void MirrorScreen::QueuePointerEvent(const core::PointerEvent& event) { pointer_sender_->queue(event); }

MirrorScreen::~MirrorScreen() {
    if (m_hWnd) DestroyWindow();
}

void MirrorScreen::PostNcDestroy() {
    // The session may drop the object on a receiver thread: SDL ends here, on the GUI thread,
    // with the last window.
    StopPlayback();
    if (--g_live_screens == 0 && g_sdl_initialised) {
        SDL_Quit();
        g_sdl_initialised = false;
        platform::os::setCurrentThreadPriority(platform::os::ThreadPriority::normal);
    }
}

bool MirrorScreen::CreateScreen() { return Create(nullptr) != 0; }

void MirrorScreen::DoDataExchange(CDataExchange* dx) {
    CDialogEx::DoDataExchange(dx);
    DDX_Control(dx, IDC_MIRROR_SURFACE, surface_);
}

BOOL MirrorScreen::OnInitDialog() {
    CDialogEx::OnInitDialog();
    ++g_live_screens;
    // Each mirrored screen groups as an application of its own and cannot be pinned.
    setShellProperties(m_hWnd, ShellProperties{L"Velmar Mirror Screen " + std::to_wstring(setup_.slot), true});
    return 1;
}

BOOL MirrorScreen::PreTranslateMessage(Msg* msg) {
    // Enter and Escape must not end the dialog: the window closes only with its session.
    if (msg->message == WM_KEYDOWN) return 1;
    return CDialogEx::PreTranslateMessage(msg);
}

double MirrorScreen::now() const {
    return std::chrono::duration<double>(system().clock().now().time_since_epoch()).count();
}

bool MirrorScreen::StartPlayback() {
    if (!g_sdl_initialised) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            core::log::warn(kMirrorScreenArea, "SDL cannot start: {}", SDL_GetError());
            return false;
        }
        g_sdl_initialised = true;
        // A host without sound still shows the picture.
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) core::log::warn(kMirrorScreenArea, "no SDL audio: {}", SDL_GetError());
        platform::os::setCurrentThreadPriority(platform::os::ThreadPriority::timeCritical);
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    }
    stopped_ = false;
    SetWindowText(setup_.slot >= 0 && !setup_.name.empty() ? setup_.name : kUnknownDevice);
    auto& ui = system();
    monitor_ = ui.monitorFromPoint(ui.getCursorPos(), MONITOR_DEFAULTTONEAREST);
    const auto surface = nativeSurface(surface_.m_hWnd);
    if (surface) {
        sdl_window_ = SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<std::uintptr_t>(*surface)));
    } else {
        core::log::warn(kMirrorScreenArea, "no surface to draw on: {}", surface.error().message());
    }
    if (sdl_window_) {
        renderer_ = SDL_CreateRenderer(sdl_window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        if (!renderer_) renderer_ = SDL_CreateRenderer(sdl_window_, -1, 0);
    }
    SDL_RendererInfo info{};
    if (!renderer_ || SDL_GetRendererInfo(renderer_, &info) != 0 || info.num_texture_formats == 0) {
        if (surface) core::log::warn(kMirrorScreenArea, "no SDL renderer: {}", SDL_GetError());
        StopPlayback();
        return false;
    }
    core::log::info(kMirrorScreenArea, "screen of slot {} drawn by SDL's {} renderer", setup_.slot, info.name);
    if (session_.stream) session_.stream->SetQueues(&pictures_, &samples_);
    if (!pictures_.init(3) || !samples_.init(9)) {
        StopPlayback();
        return false;
    }
    pacer_.init(setup_.external_clock_master, now());
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) audio_.OpenAudio();
    prepareDrawing();
    return true;
}

void MirrorScreen::StopPlayback() {
    pointer_sender_->clear();
    PauseVideo();
    PauseAudio();
    // The device closes before the queue whose frames its callback reads goes.
    audio_.Close();
    pictures_.destroy();
    samples_.destroy();
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = nullptr;
    if (renderer_) SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
    if (sdl_window_) SDL_DestroyWindow(sdl_window_);
    sdl_window_ = nullptr;
    if (surface_.m_hWnd) releaseNativeSurface(surface_.m_hWnd);
    if (m_hWnd) ShowWindow(SW_HIDE);
    stopped_ = true;
    surface_.ReleasePointer();
}

void MirrorScreen::PauseVideo() {
    pictures_.abort();
    if (video_paused_) return;
    video_paused_ = true;
    if (m_hWnd) KillTimer(kRefreshTimer);
}

void MirrorScreen::ResumeVideo() {
    pictures_.resume();
    if (!video_paused_) return;
    video_paused_ = false;
    SetTimer(kRefreshTimer, kRefreshMs);
    VideoRefresh();
}

void MirrorScreen::ResumeAudio() { audio_.Resume(); }

void MirrorScreen::PauseAudio() { audio_.Pause(); }

LResult MirrorScreen::OnTimerMessage(WParam wparam, LParam) {
    if (wparam == kRefreshTimer) {
        if (PictureTally* tally = session_.stream ? session_.stream->tally() : nullptr) tally->noteTick(wallSeconds());
        VideoRefresh();
        return 0;
    }
    return Default();
}

void MirrorScreen::VideoRefresh() {
    // Placing the window sends it messages that refresh it (activation, paint) while the first
    // picture is being drawn: that drawing shows it, a second one would only cost another present.
    if (video_paused_ || drawing_) return;
    const StreamLevels levels = session_.stream ? session_.stream->levels() : StreamLevels{};
    if (const QueuedFrame* shown = pacer_.pace(pictures_, levels, now(), session_.stream ? session_.stream->tally() : nullptr)) {
        applyPictureSize(shown->width, shown->height, shown->sar_num, shown->sar_den);
        force_refresh_ = true;
    }
    if (force_refresh_ && pictures_.shown()) display();
    force_refresh_ = false;
}

void MirrorScreen::refreshNow() {
    force_refresh_ = true;
    VideoRefresh();
}

void MirrorScreen::display() {
    if (!renderer_) return;
    drawing_ = true;
    struct DrawingEnds {
        bool& drawing;
        ~DrawingEnds() { drawing = false; }
    } drawing_ends{drawing_};
    // SDL reads the X events of its windows only when asked; nothing here needs them.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (client_width_ == 0) placeWindow();
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    QueuedFrame& entry = pictures_.peekLast();
    const PictureBox box{0, 0, client_width_, client_height_};
    if (box != display_box_) {
        display_rect_ = displayRect(box, entry.width, entry.height, entry.sar_num, entry.sar_den);
        display_box_ = box;
    }
    SDL_SetYUVConversionMode(yuvModeOf(*entry.frame));
    const double upload_start = wallSeconds();
    const bool fresh = !entry.uploaded && upload(entry);
    const double copy_start = wallSeconds();
    if (fresh) entry.uploaded = true;
    if (entry.uploaded) {
        drawTexture(texture_, display_rect_, entry.flip_vertical);
    }
    SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_AUTOMATIC);
    const double present_start = wallSeconds();
    SDL_RenderPresent(renderer_);
    PictureTally* tally = session_.stream ? session_.stream->tally() : nullptr;
    if (tally) tally->noteDraw(copy_start - upload_start, present_start - copy_start, wallSeconds() - present_start);
    if (fresh) {
        ++presented_;
        if (tally) tally->notePresented(entry.sender_time);
    }
}

void MirrorScreen::drawTexture(SDL_Texture* texture, const PictureBox& where, bool flip_vertical) {
    const SDL_Rect rect{where.x, where.y, where.width, where.height};
    SDL_RenderCopyEx(renderer_, texture, nullptr, &rect, 0, nullptr, flip_vertical ? SDL_FLIP_VERTICAL : SDL_FLIP_NONE);
}

void MirrorScreen::prepareDrawing() {
    // A software GL driver compiles its code for a drawing state the first time a draw uses it,
    // and its first use loads the compiler: 25-30 ms (150 ms for the process's first window) that
    // the first picture would otherwise wait for while its sender's pictures pile up. So each
    // state a decoded H.264 picture is drawn with (its planar YUV texture, not a power of two, the
    // scale quality, no blending, one program per conversion mode) is drawn once here, on the
    // hidden window, into a frame that is never presented: every display clears it first. Each
    // mode gets a texture of its own, as a renderer may take the program when the texture is made.
    constexpr int kWidth = 6;
    constexpr int kHeight = 6;
    constexpr int kChromaWidth = kWidth / 2;
    const std::array<std::uint8_t, kWidth * kHeight> luma{};
    const std::array<std::uint8_t, kChromaWidth * kHeight / 2> chroma{};
    for (const SDL_YUV_CONVERSION_MODE mode : {SDL_YUV_CONVERSION_JPEG, SDL_YUV_CONVERSION_BT601, SDL_YUV_CONVERSION_BT709}) {
        SDL_SetYUVConversionMode(mode);
        SDL_Texture* texture =
            SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
        // Only speed is at stake: a state that cannot be drawn here is left to the first picture.
        if (!texture) break;
        if (SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE) == 0 &&
            SDL_UpdateYUVTexture(texture, nullptr, luma.data(), kWidth, chroma.data(), kChromaWidth, chroma.data(),
                                 kChromaWidth) == 0) {
            drawTexture(texture, PictureBox{0, 0, kWidth, kHeight}, false);
            // The renderer batches its draws: the program is chosen when they run, under this mode.
            SDL_RenderFlush(renderer_);
        }
        SDL_DestroyTexture(texture);
    }
    SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_AUTOMATIC);
}

bool MirrorScreen::upload(QueuedFrame& entry) {
    const AVFrame& frame = *entry.frame;
    const SDL_PixelFormatEnum native = sdlFormatOf(frame.format);
    const SDL_PixelFormatEnum format = native == SDL_PIXELFORMAT_UNKNOWN ? SDL_PIXELFORMAT_ARGB8888 : native;
    Uint32 current_format = 0;
    int access = 0;
    int width = 0;
    int height = 0;
    if (!texture_ || SDL_QueryTexture(texture_, &current_format, &access, &width, &height) != 0 ||
        current_format != format || width != frame.width || height != frame.height) {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, frame.width, frame.height);
        if (!texture_) return false;
        if (SDL_SetTextureBlendMode(texture_, hasAlpha(native) ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE) != 0) return false;
    }
    const int* pitch = frame.linesize;
    entry.flip_vertical = pitch[0] < 0;
    if (native == SDL_PIXELFORMAT_IYUV) {
        if (pitch[0] > 0 && pitch[1] > 0 && pitch[2] > 0) {
            return SDL_UpdateYUVTexture(texture_, nullptr, frame.data[0], pitch[0], frame.data[1], pitch[1],
                                        frame.data[2], pitch[2]) == 0;
        }
        if (pitch[0] < 0 && pitch[1] < 0 && pitch[2] < 0) {
            const int chroma = chromaHeight(frame.height) - 1;
            return SDL_UpdateYUVTexture(texture_, nullptr, frame.data[0] + pitch[0] * (frame.height - 1), -pitch[0],
                                        frame.data[1] + pitch[1] * chroma, -pitch[1], frame.data[2] + pitch[2] * chroma,
                                        -pitch[2]) == 0;
        }
        return false;
    }
    if (native == SDL_PIXELFORMAT_UNKNOWN) {
        scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                       frame.width, frame.height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!scaler_) return false;
        void* pixels = nullptr;
        int texture_pitch = 0;
        if (SDL_LockTexture(texture_, nullptr, &pixels, &texture_pitch) != 0) return false;
        std::uint8_t* planes[4] = {static_cast<std::uint8_t*>(pixels), nullptr, nullptr, nullptr};
        const int pitches[4] = {texture_pitch, 0, 0, 0};
        sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, pitches);
        SDL_UnlockTexture(texture_);
        entry.flip_vertical = false;
        return true;
    }
    if (pitch[0] < 0) {
        return SDL_UpdateTexture(texture_, nullptr, frame.data[0] + pitch[0] * (frame.height - 1), -pitch[0]) == 0;
    }
    return SDL_UpdateTexture(texture_, nullptr, frame.data[0], pitch[0]) == 0;
}

std::optional<MonitorFit> MirrorScreen::monitorFit() const {
    auto& ui = system();
    const auto info = monitor_ ? ui.getMonitorInfo(monitor_) : std::nullopt;
    if (!info) return std::nullopt;
    const unsigned dpi = info->dpi;
    const int padded = ui.getSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
    const int border = padded + ui.getSystemMetricsForDpi(SM_CXFRAME, dpi);
    const int caption = ui.getSystemMetricsForDpi(SM_CYCAPTION, dpi) +
                        2 * (padded + ui.getSystemMetricsForDpi(SM_CYFRAME, dpi));
    return MonitorFit{info->work.width() - 2 * border, info->work.height() - caption, static_cast<int>(dpi)};
}

void MirrorScreen::applyPictureSize(int width, int height, int sar_num, int sar_den) {
    if (width == last_width_ && height == last_height_ && sar_num == last_sar_num_ && sar_den == last_sar_den_) return;
    upright_ = setup_.device_type != 0 || height >= width;
    if (full_screen_) {
        display_box_ = PictureBox{0, 0, client_width_, client_height_};
        display_rect_ = displayRect(display_box_, width, height, sar_num, sar_den);
    } else {
        if (client_width_ != 0 && (width != last_width_ || height != last_height_)) {
            client_width_ = 0;
            client_height_ = 0;
        }
        display_box_ = client_width_ != 0 ? PictureBox{0, 0, client_width_, client_height_}
                                          : PictureBox{0, 0, 65535, firstClientHeight(width, height, monitorFit())};
        display_rect_ = displayRect(display_box_, width, height, sar_num, sar_den);
    }
    last_width_ = width;
    last_height_ = height;
    last_sar_num_ = sar_num;
    last_sar_den_ = sar_den;
}

void MirrorScreen::placeWindow() {
    auto& ui = system();
    client_width_ = display_rect_.width;
    client_height_ = display_rect_.height;
    const auto info = monitor_ ? ui.getMonitorInfo(monitor_) : std::nullopt;
    const unsigned dpi = info ? info->dpi : ui.getDpiForSystem();
    // The frame around the client area as the window's own styles draw it, so that the client
    // area is exactly the picture.
    const Rect frame = ui.adjustWindowRectExForDpi(Rect{0, 0, client_width_, client_height_}, GetStyle(), false,
                                                   GetExStyle(), dpi);
    const Point at = placed_ ? Point{GetWindowRect().left, GetWindowRect().top}
                             : (info ? Point{info->work.left, info->work.top} : Point{0, 0});
    SetWindowPos(nullptr, at.x, at.y, frame.width(), frame.height(), SWP_NOZORDER);
    surface_.MoveWindow(Rect{0, 0, client_width_, client_height_});
    if (sdl_window_) {
        SDL_SetWindowSize(sdl_window_, client_width_, client_height_);
        SDL_ShowWindow(sdl_window_);
    }
    ShowWindow(SW_SHOW);
    ui.setForegroundWindow(m_hWnd);
    placed_ = true;
    // The picture is presented right after this, straight to the display: the window must be on
    // it by then, not at the window layer's next pass, or the present goes to a window that is
    // not mapped yet and the first picture anyone sees is the repaint that follows the map.
    ui.flushToDisplay();
}

LResult MirrorScreen::OnSizeMessage(WParam wparam, LParam lparam) {
    Default();
    const int width = loWord(static_cast<std::uintptr_t>(lparam));
    const int height = hiWord(static_cast<std::uintptr_t>(lparam));
    if (!placed_ || wparam == SIZE_MINIMIZED || (width == client_width_ && height == client_height_)) return 0;
    surface_.MoveWindow(Rect{0, 0, width, height});
    if (sdl_window_) SDL_SetWindowSize(sdl_window_, width, height);
    client_width_ = width;
    client_height_ = height;
    refreshNow();
    return 0;
}

LResult MirrorScreen::OnMoveMessage(WParam, LParam) {
    Default();
    if (!monitor_) return 0;
    auto& ui = system();
    const HMonitor now_on = ui.monitorFromPoint(ui.clientToScreen(m_hWnd, Point{0, 0}), MONITOR_DEFAULTTONEAREST);
    if (now_on && now_on != monitor_) {
        monitor_ = now_on;
        redrawAfterResize();
    }
    return 0;
}

LResult MirrorScreen::OnDisplayChangeMessage(WParam, LParam) {
    Default();
    redrawAfterResize();
    return 0;
}

void MirrorScreen::redrawAfterResize() {
    const int width = last_width_;
    const int height = last_height_;
    last_width_ = 0;
    last_height_ = 0;
    applyPictureSize(width, height, last_sar_num_, last_sar_den_);
    refreshNow();
}

LResult MirrorScreen::OnPaintRequest(WParam, LParam) {
    Default();
    if (placed_) refreshNow();
    return 0;
}

LResult MirrorScreen::OnActivateMessage(WParam wparam, LParam) {
    Default();
    if (loWord(wparam) != WA_INACTIVE) refreshNow();
    return 0;
}

LResult MirrorScreen::OnCloseRequest(WParam, LParam) {
    // The window goes with its session: the connection's close stops and destroys it.
    if (!stopped_ && session_.close_connection) session_.close_connection();
    return 0;
}

void MirrorScreen::ToggleFullScreen() {
    auto& ui = system();
    full_screen_ = !full_screen_;
    if (full_screen_) {
        upright_at_full_screen_ = upright_;
        saved_placement_ = GetWindowRect();
        const auto info = ui.getMonitorInfo(ui.monitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST));
        if (!info) return;
        ModifyStyle(kFrameStyles, 0);
        const Rect& whole = info->monitor;
        SetWindowPos(nullptr, whole.left, whole.top, whole.width(), whole.height(), SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        ShowWindow(SW_SHOWMAXIMIZED);
    } else {
        ModifyStyle(0, WS_OVERLAPPEDWINDOW);
        ShowWindow(SW_SHOWNORMAL);
        SetWindowPos(nullptr, saved_placement_.left, saved_placement_.top, saved_placement_.width(),
                     saved_placement_.height(), SWP_NOOWNERZORDER | SWP_FRAMECHANGED | SWP_NOZORDER);
        if (upright_ != upright_at_full_screen_) redrawAfterResize();
    }
}

}  // namespace Velmar::Http::Receiver
