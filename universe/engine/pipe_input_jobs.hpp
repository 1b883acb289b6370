#pragma once

#include "universe/engine/hid/hid_translator.hpp"
#include "universe/engine/input/router_services.hpp"
#include "universe/engine/pipe_commands.hpp"

#include <cstdint>

namespace Velmar::Kvm {

class InputRouter;
class ServerEngine;

HidPointerEvent parsePointerEvent(const PointerEventRecord& record);

// Multimedia keys to a client PC, from the desktop program or from the user-session helper. A
// volume key goes out as a press and release at once and the engine window repeats it while it is
// held, so the next key record (normally the release) only ends or moves the repeat. On io context A.
class NetworkMultimediaKeys {
public:
    // Multimedia key codes of the volume keys, which the engine window repeats.
    static constexpr std::uint8_t kVolumeDownKey = 114, kVolumeUpKey = 115;

    explicit NetworkMultimediaKeys(ServerEngine& engine) : engine_(engine) {}
    void Send(HidOutputPort& output, std::uint8_t key, bool down);
    // A key that repeats stops.
    void End();

private:
    // WM_APP+4 to the engine window: a held key starts its repeat, anything else ends it.
    void postRepeat(std::uint8_t key, bool held) const;

    ServerEngine& engine_;
    bool release_pending_ = false;
};

// The server engine's input jobs of the desktop program's commands: they act on the input router,
// its HID translator and the HID report channels. Every job runs on io context A, checks there
// whether what it needs still stands (a router, a slot at a place, a channel, the switch or drag
// state) and otherwise ends without effect. Owned by the engine; the engine outlives its pipe.
class ServerPipeInputJobs final : public PipeInputJobs {
public:
    explicit ServerPipeInputJobs(ServerEngine& engine);

    void ConnectDeviceJob(int slot) override;
    void RunMultimediaKey(int slot, std::uint8_t key, bool down) override;
    void RunKeyEvent(std::uint8_t scan_code, std::uint8_t flags) override;
    void RunSwitchInput(std::uint8_t position) override;
    void RunPointerTarget(std::uint8_t position, std::int32_t x, std::int32_t y) override;
    void RunPointerEvent(const PointerEventRecord& event) override;
    void RunDragPosition(const PipeDragReport& report) override;
    void RunDragEnd() override;
    void RunDropEffect(int slot, bool accepted) override;

    // The desktop program is gone: a volume key it held stops repeating. On io context A.
    void EndMultimediaRepeat();

private:
    // The router, or null (logged for the job) before it exists.
    InputRouter* router(const char* job) const;
    ServerEngine& engine_;
    NetworkMultimediaKeys multimedia_keys_{engine_};
};

}  // namespace Velmar::Kvm
