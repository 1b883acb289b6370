#pragma once

#include "center/receiver/player/audio_output.hpp"
#include "center/receiver/player/frame_queue.hpp"
#include "center/receiver/player/mirror_geometry.hpp"
#include "center/receiver/player/picture_pacer.hpp"
#include "center/receiver/player/screen_static.hpp"
#include "core/pointer_event.hpp"
#include "platform/ui/dialog.hpp"
#include "platform/ui/monitor.hpp"

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

struct SwsContext;

namespace Velmar::Http::Receiver {

class MirrorScreen;
class PointerSender;
struct ReceiverSession;

// What the pointer forwarding of a mirroring window needs of the desktop program. Without it the
// window shows its picture and forwards nothing.
struct PointerLink {
    // The place of a device slot in the layout; 255 for none (GUI thread).
    std::function<std::uint8_t(std::int32_t slot)> slot_position = [](std::int32_t) { return std::uint8_t{255}; };
    // A command to the engine program; called on the GUI thread and on the pointer strand.
    std::function<void(std::uint8_t code, std::uint8_t parameter, std::span<const std::uint8_t> payload)> send =
        [](std::uint8_t, std::uint8_t, std::span<const std::uint8_t>) {};
    // The window the pointer is in, or none (GUI thread).
    std::function<void(MirrorScreen* screen)> set_pointer_screen = [](MirrorScreen*) {};
};

// What the desktop program knows of the session's sender when its window is made.
struct MirrorScreenSetup {
    // The configured device slot; -1 for a sender that is none of them.
    std::int32_t slot = -1;
    // The slot's device type; 0 when unknown.
    std::uint8_t device_type = 0;
    // The slot's display name; empty for an unknown device.
    std::wstring name;
    // Senders over RTSP pace their pictures by the external clock; client devices' frame streams
    // show each picture for its duration.
    bool external_clock_master = false;
    PointerLink pointer;
};

// The window of one mirrored screen (dialog 503): SDL draws the session's pictures on the native
// surface of its only control, sized to the picture. Lives on the GUI thread; the decoders reach
// it only through its picture queue, and the receiver's threads through the hidden main window's
// messages. The session owns it; DestroyWindow ends the window, not the object.
class MirrorScreen : public platform::ui::CDialogEx {
public:
    // The refresh tick: a timer of this window, so it runs where no decoder ever waits.
    static constexpr platform::ui::UINT_PTR kRefreshTimer = 1;
    static constexpr unsigned kRefreshMs = 16;

    MirrorScreen(ReceiverSession& session, MirrorScreenSetup setup);
    ~MirrorScreen() override;

    // Makes the window, hidden, from its template.
    bool CreateScreen();
    // SDL window and renderer on the surface, the queues (closed until video starts) and the
    // clocks; false when any is missing (after StopPlayback): without a display there is none.
    bool StartPlayback();
    void StopPlayback();
    // Opens the picture queue and, the first time after a pause, starts the refresh tick.
    void ResumeVideo();
    // Closes the picture queue (a decoder waiting for room returns at once) and stops the tick.
    void PauseVideo();
    // Open or close the sample queue (closing releases a decoder waiting for room at once) and
    // play or pause the sound device.
    void ResumeAudio();
    void PauseAudio();
    void ToggleFullScreen();
    void VideoRefresh();

    // To the engine program on the pointer strand, at most one every 7 ms (GUI thread).
    void QueuePointerEvent(const core::PointerEvent& event);
    const MirrorScreenSetup& setup() const { return setup_; }
    const PointerLink& pointerLink() const { return setup_.pointer; }
    CScreenStatic& screenStatic() { return surface_; }

    FrameQueue& pictures() { return pictures_; }
    FrameQueue& samples() { return samples_; }
    bool fullScreen() const { return full_screen_; }
    bool upright() const { return upright_; }
    const PictureBox& displayArea() const { return display_rect_; }
    // How many pictures were presented (each counted once, however often it is drawn again).
    std::uint64_t presentedPictures() const { return presented_; }

protected:
    DECLARE_MESSAGE_MAP()

    platform::ui::BOOL OnInitDialog() override;
    platform::ui::BOOL PreTranslateMessage(platform::ui::Msg* msg) override;
    void DoDataExchange(platform::ui::CDataExchange* dx) override;
    void PostNcDestroy() override;

private:
    platform::ui::LResult OnCloseRequest(platform::ui::WParam, platform::ui::LParam);
    platform::ui::LResult OnPaintRequest(platform::ui::WParam, platform::ui::LParam);
    platform::ui::LResult OnActivateMessage(platform::ui::WParam, platform::ui::LParam);
    platform::ui::LResult OnSizeMessage(platform::ui::WParam, platform::ui::LParam);
    platform::ui::LResult OnMoveMessage(platform::ui::WParam, platform::ui::LParam);
    platform::ui::LResult OnDisplayChangeMessage(platform::ui::WParam, platform::ui::LParam);
    platform::ui::LResult OnTimerMessage(platform::ui::WParam, platform::ui::LParam);

    double now() const;
    void display();
    bool upload(QueuedFrame& entry);
    // The one way a picture's texture is copied to the window, so that the drawing prepared
    // before the first picture is the one the pictures use.
    void drawTexture(SDL_Texture* texture, const PictureBox& where, bool flip_vertical);
    // Draws once, unseen, with each state a decoded picture is drawn with.
    void prepareDrawing();
    void applyPictureSize(int width, int height, int sar_num, int sar_den);
    void redrawAfterResize();
    void placeWindow();
    void refreshNow();
    std::optional<MonitorFit> monitorFit() const;

    ReceiverSession& session_;
    MirrorScreenSetup setup_;
    CScreenStatic surface_{*this};
    std::shared_ptr<PointerSender> pointer_sender_;
    SDL_Window* sdl_window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SwsContext* scaler_ = nullptr;
    platform::ui::HMonitor monitor_;
    FrameQueue pictures_;
    FrameQueue samples_;
    PicturePacer pacer_;
    AudioOutput audio_;
    bool force_refresh_ = false;
    int client_width_ = 0;
    int client_height_ = 0;
    int last_width_ = 0;
    int last_height_ = 0;
    int last_sar_num_ = 0;
    int last_sar_den_ = 1;
    PictureBox display_rect_{0, 0, 640, 480};
    PictureBox display_box_;
    platform::ui::Rect saved_placement_;
    bool placed_ = false;
    bool stopped_ = true;
    bool full_screen_ = false;
    bool upright_ = true;
    bool upright_at_full_screen_ = true;
    bool video_paused_ = true;
    // A picture is being drawn (refreshes that the window's placing sends wait for nothing).
    bool drawing_ = false;
    std::uint64_t presented_ = 0;
};

}  // namespace Velmar::Http::Receiver
