#include "universe/engine/pipe_commands.hpp"

#include "core/data_frame.hpp"
#include "core/log.hpp"
#include "core/pipe_frame.hpp"
#include "core/utf16.hpp"
#include "platform/registry.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/client_engine.hpp"
#include "universe/engine/device_names.hpp"
#include "universe/engine/device_slot_image.hpp"
#include "universe/engine/server_channels.hpp"
#include "universe/engine/server_engine.hpp"
#include "universe/share/webdav/drive_links.hpp"

#include <asio/post.hpp>

#include <algorithm>

namespace Velmar::Kvm {
namespace {

using namespace core::PipeCommand;

constexpr const char* kPipeCommandsArea = "pipe";
constexpr const char* kServiceName = "VelmarServ";
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunValue = "Velmar Center";
constexpr platform::ui::UINT kReportDriveMessage = platform::ui::WM_APP + 3;

bool slotBelowSix(const core::ParsedPipeFrame& frame) { return frame.parameter < core::kDeviceSlotCount; }

// A fixed-size record: exactly its bytes, never a shorter payload whose missing bytes would be
// read from the previous frame.
bool hasExactly(const core::ParsedPipeFrame& frame, std::size_t size) {
    return frame.length == size && frame.payload.size() == size;
}

template <std::size_t N>
std::array<std::uint8_t, N> copyOf(core::ByteView bytes) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

void ignored(const core::ParsedPipeFrame& frame, const char* why) {
    core::log::info(kPipeCommandsArea, "command {} (parameter {}, {} bytes) ignored: {}", frame.code, frame.parameter, frame.length,
                    why);
}

}  // namespace

void DisableAutostart(const platform::Root& root, platform::Services* services) {
    const platform::Registry registry(root.registryDir());
    if (auto run = registry.open(platform::Registry::Hive::localMachine, kRunKey)) (void)run->deleteValue(kRunValue);
    if (!services) return;
    if (auto set = services->setStartType(kServiceName, platform::Services::StartType::demand); !set)
        core::log::info(kPipeCommandsArea, "{} keeps its start type: {}", kServiceName, set.error().message());
    if (auto stopped = services->stop(kServiceName); !stopped)
        core::log::info(kPipeCommandsArea, "{} not stopped: {}", kServiceName, stopped.error().message());
}

bool DispatchCommonPipeCommand(Engine& engine, const core::ParsedPipeFrame& frame) {
    switch (frame.code) {
        case PIPE_CMD_DISABLE_AUTOSTART:
            DisableAutostart(*engine.context().root, engine.context().services);
            return true;
        case PIPE_CMD_SWAP_BUTTONS:
            asio::post(engine.contextA(), [&engine, swapped = frame.parameter != 0] { engine.setButtonsSwapped(swapped); });
            return true;
        case PIPE_CMD_SHARED_FOLDERS:
            // The list names folders of the console user: without that user, nothing is shared.
            if (!engine.hasConsoleUserToken()) ignored(frame, "no console user yet");
            else if (!engine.sharedFolders().Rebuild(frame.payload)) ignored(frame, "not a complete folder list");
            return true;
        case PIPE_CMD_DROP_FILES:
            if (frame.payload.size() < core::DragReport::kSize) ignored(frame, "shorter than its drag report");
            else engine.SendDroppedFilesToPeer(frame.payload);
            return true;
        default: return false;
    }
}

void DispatchClientPipeCommand(ClientEngine& engine, const core::ParsedPipeFrame& frame) {
    if (DispatchCommonPipeCommand(engine, frame)) return;
    switch (frame.code) {
        case PIPE_CMD_CLIPBOARD_FILES_OFFER: engine.OfferClipboardFiles(); break;
        case PIPE_CMD_SELECT_SERVER: {
            if (!hasExactly(frame, 6)) return ignored(frame, "not a 6-byte server address");
            core::RadioAddress server{};
            std::copy_n(frame.payload.begin(), server.size(), server.begin());
            engine.PostSelectServer(server);
            break;
        }
        case PIPE_CMD_NETWORK_ADAPTER:
            if (!hasExactly(frame, 8)) return ignored(frame, "not an 8-byte adapter id");
            engine.monitor().PostPipeQuery(frame.parameter, core::loadLe64(frame.payload.data()));
            break;
        case PIPE_CMD_NETWORK_OPTION:
            if (!hasExactly(frame, 1)) return ignored(frame, "not one option byte");
            engine.monitor().PostPipeRequest(frame.parameter, frame.payload[0]);
            break;
        case PIPE_CMD_DRAG_POSITION: {
            if (!hasExactly(frame, 36)) return ignored(frame, "not a 36-byte drag report");
            const auto report = core::parseDragReport(frame.payload);
            if (!report) return ignored(frame, "not a drag report");
            engine.PostInputJob([report = *report](ClientInput& input) { input.OnDragPosition(report); });
            break;
        }
        case PIPE_CMD_DRAG_END:
            engine.PostInputJob([](ClientInput& input) { input.EndDrag(ClientInput::kEndQuietly); });
            break;
        case PIPE_CMD_DROP_EFFECT:
            if (!hasExactly(frame, 1)) return ignored(frame, "not one byte");
            // Where a drag from the server ended on this PC's desktop: the one trace of a drop's outcome.
            core::log::info(kPipeCommandsArea, "drop effect {}", frame.payload[0]);
            engine.PostInputJob([accepted = frame.payload[0] != 0](ClientInput& input) { input.OnDropEffect(accepted); });
            break;
        case PIPE_CMD_CLIPBOARD_DATA: engine.OnPipeClipboardData(frame.parameter, frame.payload); break;
        default: ignored(frame, "not a command of the client engine");
    }
}

ServerPipeCommands::ServerPipeCommands(ServerEngine& engine) : engine_(engine) {}

void ServerPipeCommands::postJob(std::function<void()> job) { asio::post(engine_.contextA(), std::move(job)); }

void ServerPipeCommands::inputJob(const char* what, std::function<void(PipeInputJobs&)> job) {
    postJob([this, what, job = std::move(job)] {
        if (input_jobs_) return job(*input_jobs_);
        core::log::info(kPipeCommandsArea, "{}: no input router to take it", what);
    });
}

void ServerPipeCommands::Dispatch(const core::ParsedPipeFrame& frame) {
    if (DispatchCommonPipeCommand(engine_, frame)) return;
    const core::ByteView payload = frame.payload;
    switch (frame.code) {
        case PIPE_CMD_PAIRING_START: engine_.pairingPort().DispatchStartPairing(); break;
        case PIPE_CMD_PAIRING_STOP: engine_.pairingPort().PostStop(frame.parameter); break;
        case PIPE_CMD_HOTKEY_SETTINGS: {
            if (!hasExactly(frame, core::HotkeySettingsRecord::kSize)) return ignored(frame, "not a hotkey record");
            const auto record = *core::parseHotkeySettingsRecord(payload);
            postJob([this, record] { ApplyHotkeySettings(record); });
            break;
        }
        case PIPE_CMD_DEVICE_SETTINGS: {
            if (!slotBelowSix(frame)) return ignored(frame, "no such slot");
            if (!hasExactly(frame, core::DeviceSettingsRecord::kSize)) return ignored(frame, "not a device record");
            const auto record = *core::parseDeviceSettingsRecord(payload);
            postJob([this, slot = frame.parameter, record] { ApplyDeviceSettings(slot, record); });
            break;
        }
        case PIPE_CMD_LAYOUT: {
            if (!hasExactly(frame, core::kDeviceSlotCount)) return ignored(frame, "not six positions");
            postJob([this, positions = copyOf<6>(payload)] { UpdateDeviceSlots(positions); });
            break;
        }
        case PIPE_CMD_MULTIMEDIA_KEY: {
            if (!slotBelowSix(frame)) return ignored(frame, "no such slot");
            if (!hasExactly(frame, 2)) return ignored(frame, "not a key code and its state");
            inputJob("a multimedia key", [slot = frame.parameter, key = payload[0], down = payload[1] != 0](
                                             PipeInputJobs& jobs) { jobs.RunMultimediaKey(slot, key, down); });
            break;
        }
        case PIPE_CMD_CONNECT_DEVICE: {
            if (!slotBelowSix(frame)) return ignored(frame, "no such slot");
            inputJob("a device connection", [slot = frame.parameter](PipeInputJobs& jobs) { jobs.ConnectDeviceJob(slot); });
            break;
        }
        case PIPE_CMD_NETWORK_ADAPTER:
            if (!slotBelowSix(frame)) return ignored(frame, "no such slot");
            if (!hasExactly(frame, 8)) return ignored(frame, "not an 8-byte adapter id");
            engine_.monitor().PostAdapterChoice(frame.parameter, core::loadLe64(payload.data()));
            break;
        case PIPE_CMD_SCROLL_DIRECTION: scroll_inverted_.exchange(frame.parameter != 0); break;
        case PIPE_CMD_KEY_EVENT: {
            if (!hasExactly(frame, 2)) return ignored(frame, "not a scan code and its flags");
            inputJob("a key event", [scan = payload[0], flags = payload[1]](PipeInputJobs& jobs) {
                jobs.RunKeyEvent(scan, flags);
            });
            break;
        }
        case PIPE_CMD_SWITCH_INPUT: {
            if (frame.parameter >= core::kPositionCount && frame.parameter != 255) return ignored(frame, "no such place");
            inputJob("a switch request", [position = frame.parameter](PipeInputJobs& jobs) { jobs.RunSwitchInput(position); });
            break;
        }
        case PIPE_CMD_RECEIVER_STATE: {
            if (frame.parameter == 0) {
                postJob([this] { SetReceiverState(0, 0); });
                break;
            }
            if (frame.parameter != 1 || !hasExactly(frame, 10)) return ignored(frame, "not a port and an adapter id");
            postJob([this, port = core::loadLe16(payload.data()), adapter = core::loadLe64(payload.data() + 2)] {
                SetReceiverState(port, adapter);
            });
            break;
        }
        case PIPE_CMD_POINTER_TARGET: {
            if (frame.parameter >= core::kPositionCount && frame.parameter != 255) return ignored(frame, "no such place");
            if (!hasExactly(frame, 8)) return ignored(frame, "not a point");
            const auto x = static_cast<std::int32_t>(core::loadLe32(payload.data()));
            const auto y = static_cast<std::int32_t>(core::loadLe32(payload.data() + 4));
            // Entries and leaves only: rare, and what the mirroring window reported is the first
            // thing to know when the input went to the wrong side.
            core::log::info(kPipeCommandsArea, "pointer target {} at ({}, {})", frame.parameter, x, y);
            inputJob("a pointer target", [position = frame.parameter, x, y](PipeInputJobs& jobs) {
                jobs.RunPointerTarget(position, x, y);
            });
            break;
        }
        case PIPE_CMD_POINTER_EVENT: {
            if (!hasExactly(frame, 24)) return ignored(frame, "not a pointer event");
            postJob([this, event = copyOf<24>(payload)]() mutable {
                // The mirroring window reports the physical buttons; the target gets the logical ones.
                if (engine_.buttons_swapped_.load()) {
                    const std::uint8_t buttons = event[4];
                    event[4] = static_cast<std::uint8_t>((buttons & ~0x03) | ((buttons & 1) << 1) | ((buttons >> 1) & 1));
                }
                if (input_jobs_) return input_jobs_->RunPointerEvent(event);
                core::log::info(kPipeCommandsArea, "a pointer event: no input router to take it");
            });
            break;
        }
        case PIPE_CMD_DRAG_POSITION: {
            if (!hasExactly(frame, 36)) return ignored(frame, "not a 36-byte drag report");
            inputJob("a drag position", [report = copyOf<36>(payload)](PipeInputJobs& jobs) { jobs.RunDragPosition(report); });
            break;
        }
        case PIPE_CMD_DRAG_END: inputJob("a drag end", [](PipeInputJobs& jobs) { jobs.RunDragEnd(); }); break;
        case PIPE_CMD_DROP_EFFECT: {
            if (!slotBelowSix(frame)) return ignored(frame, "no such slot");
            if (!hasExactly(frame, 1)) return ignored(frame, "not one byte");
            inputJob("a drop effect", [slot = frame.parameter, accepted = payload[0] != 0](PipeInputJobs& jobs) {
                jobs.RunDropEffect(slot, accepted);
            });
            break;
        }
        case PIPE_CMD_CLIPBOARD_DATA: {
            if (frame.parameter == core::DATA_MSG_NEXT_FLAG) {
                engine_.channels_->RelayDataToOtherSlots(-1, core::encodeDataFrame(core::DATA_MSG_NEXT_FLAG, {}));
                engine_.cancelRichTextExchange();
                break;
            }
            if (payload.empty()) return ignored(frame, "clipboard data without bytes");
            if (frame.parameter == core::DATA_MSG_FILE_LIST) return engine_.SendClipboardFilesToPeers(payload);
            engine_.channels_->RelayDataToOtherSlots(-1, core::encodeDataFrame(frame.parameter, payload));
            break;
        }
        case PIPE_CMD_RENAME_DEVICE: {
            if (!slotBelowSix(frame)) return ignored(frame, "no such slot");
            if (payload.empty()) return ignored(frame, "no name");
            const auto end = std::find(payload.begin(), payload.end(), std::uint8_t{0});
            postJob([this, slot = frame.parameter, name = std::string(payload.begin(), end)] { StoreDeviceName(slot, name); });
            break;
        }
        default: ignored(frame, "not a command of the server engine");
    }
}

void ServerPipeCommands::postSlotRecordWrite(core::DeviceSlot slot) {
    auto& config = engine_.config_;
    asio::post(engine_.strand(Engine::kFileStrand), [&config, slot, record = MakeDeviceSlotRecord(config.slots[slot])] {
        if (Velmar::Host::WriteDeviceSlotRecord(config.peer_file, slot, record) != 0)
            core::log::warn(kPipeCommandsArea, "slot {} record not written", slot);
    });
}

void ServerPipeCommands::ApplyHotkeySettings(const core::HotkeySettingsRecord& record) {
    auto& config = engine_.config_;
    auto& block = config.hotkeys;
    const auto image = core::applyHotkeySettings(block, record);
    asio::post(engine_.strand(Engine::kFileStrand), [&config, image] {
        if (Velmar::Host::WriteHotkeySettingsBlock(config, image) != 0)
            core::log::warn(kPipeCommandsArea, "the hotkey settings were not written");
    });
    if (record.mouse_hotkey != block.mouse_hotkey) {
        block.mouse_hotkey = record.mouse_hotkey;
        if (engine_.mouse_port_) engine_.mouse_port_->Recompute(MouseFilterPort::kSettingsChanged);
    }
    block.auto_lock = record.auto_lock;
    if (record.first_modifier != block.first_modifier || record.second_modifier != block.second_modifier) {
        config.masks = Velmar::Host::ComputeHotkeyMasks(image);
        block.first_modifier = record.first_modifier;
        block.second_modifier = record.second_modifier;
        if (engine_.keyboard_port_) engine_.keyboard_port_->ApplyHotkey();
    }
    block.pace_reports = record.pace_reports;
}

void ServerPipeCommands::ApplyDeviceSettings(core::DeviceSlot slot, const core::DeviceSettingsRecord& record) {
    auto& state = engine_.config_.slots[slot];
    if (state.present && record.keep == 0 && engine_.context().bluetooth) {
        // Unpaired in the system; the sweep clears the slot once the pairing keys change.
        if (auto removed = engine_.context().bluetooth->removeDevice(state.address); !removed)
            core::log::info(kPipeCommandsArea, "slot {} not unpaired: {}", slot, removed.error().message());
    }
    const auto image = core::applyDeviceSettings(MakeDeviceSlotRecord(state), record);
    // A record with a zero dimension keeps the stored size in memory too: the two never differ.
    state.width = image.width;
    state.height = image.height;
    state.portrait = image.portrait != 0;
    state.user_option = image.user_option;
    const bool edge_changed = state.return_at_edge != (image.return_at_edge != 0);
    state.return_at_edge = image.return_at_edge != 0;
    state.mouse_mode = image.mouse_mode;
    state.pointer_speed = image.pointer_speed;
    state.clipboard_allowed = image.clipboard_allowed != 0;
    state.prefer_network = image.prefer_network != 0;
    state.win_ctrl_swap = image.win_ctrl_swap != 0;
    const std::uint8_t old_policy = state.sharing_policy.exchange(image.sharing_policy);
    postSlotRecordWrite(slot);

    const std::uint8_t changed = old_policy ^ image.sharing_policy;
    if (changed & 0x03) engine_.UpdateDragEdgeMask();
    if (changed & 0x04) UpdateDriveLink(slot, (image.sharing_policy & 0x04) != 0);
    if (edge_changed) engine_.UpdateEdgeMask();
}

void ServerPipeCommands::UpdateDriveLink(core::DeviceSlot slot, bool sharing) {
    const std::filesystem::path& home = engine_.context().home;
    const std::filesystem::path drives = engine_.context().root->drivesDir();
    engine_.driveMounts().withRecord(slot, [&](const Velmar::Http::DriveMountRecord& record) {
        if (!sharing) return Velmar::Http::RemoveDriveLink(home, record.host_name);
        // Only a mounted drive has a link: a record with its port and its letter.
        if (record.port == 0 || record.letter == 0) return;
        Velmar::Http::CreateDriveLink(home, record.host_name, drives / std::string(1, record.letter));
    });
}

void ServerPipeCommands::UpdateDeviceSlots(const std::array<std::uint8_t, 6>& positions) {
    auto& config = engine_.config_;
    // Two devices asking for one place: the later slot keeps it and the other gets none, in memory
    // and in its record alike.
    std::array<int, core::kPositionCount> next{-1, -1, -1, -1};
    for (int slot = 0; slot < core::kDeviceSlotCount; ++slot)
        if (config.slots[static_cast<std::size_t>(slot)].present && positions[static_cast<std::size_t>(slot)] < 4)
            next[positions[static_cast<std::size_t>(slot)]] = slot;
    for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        auto& state = config.slots[slot];
        if (!state.present) continue;
        const std::uint8_t wanted = positions[slot];
        const std::uint8_t position =
            wanted < core::kPositionCount && next[wanted] == slot ? wanted
                                                                  : static_cast<std::uint8_t>(core::DevicePosition::unassigned);
        if (position == state.position.load()) continue;
        state.position.store(position);
        postSlotRecordWrite(slot);
    }
    ChangeLayout(next);
}

void ServerPipeCommands::ChangeLayout(const std::array<int, 4>& next) {
    auto& config = engine_.config_;
    if (next == config.position_slot) return;
    const auto old_table = config.position_slot;
    const std::uint8_t before = engine_.clientPositions();
    config.position_slot = next;
    engine_.monitor().PostLayoutChange(old_table, next);
    engine_.hid_linked_positions_ = engine_.positionsOf(engine_.hid_linked_slots_);
    engine_.control_linked_positions_ = engine_.positionsOf(engine_.control_linked_slots_);
    engine_.followClientPositions(before);
    engine_.UpdateEdgeMask();
    engine_.UpdateDragEdgeMask();
    ApplyLayoutChange(old_table, next);
}

void ServerPipeCommands::ApplyLayoutChange(const std::array<int, 4>& old_table, const std::array<int, 4>& new_table) {
    auto& config = engine_.config_;
    const auto old_channels = config.position_channel;
    const auto contains = [](const std::array<int, 4>& table, int slot) {
        return std::find(table.begin(), table.end(), slot) != table.end();
    };
    std::array<int, core::kPositionCount> channels{-1, -1, -1, -1};
    for (int k = 0; k < core::kPositionCount; ++k) {
        const int slot = old_table[static_cast<std::size_t>(k)];
        const int channel = old_channels[static_cast<std::size_t>(k)];
        if (slot >= 0 && !contains(new_table, slot) && channel >= 0) {
            core::log::info(kPipeCommandsArea, "slot {} left the layout: its session ends and HID channel {} is free", slot, channel);
            engine_.closeSlotSession(slot);
            engine_.hidOutput().channel(channel).Reset(false);
        }
    }
    std::vector<int> needing;
    for (int i = 0; i < core::kPositionCount; ++i) {
        const int slot = new_table[static_cast<std::size_t>(i)];
        if (slot < 0) continue;
        const auto was = std::find(old_table.begin(), old_table.end(), slot);
        if (was != old_table.end()) {
            channels[static_cast<std::size_t>(i)] = old_channels[static_cast<std::size_t>(was - old_table.begin())];
        } else {
            core::log::info(kPipeCommandsArea, "slot {} joins the layout at place {}", slot, i);
            // Its session began without a place, so its device hears of the place afresh.
            engine_.closeSlotSession(slot);
            needing.push_back(i);
        }
    }
    for (const int position : needing) {
        for (int index = 0; index < core::kPositionCount; ++index) {
            if (contains(channels, index)) continue;
            channels[static_cast<std::size_t>(position)] = index;
            break;
        }
    }
    config.position_channel = channels;
    config.slot_channel.fill(-1);
    for (int p = 0; p < core::kPositionCount; ++p) {
        const int slot = new_table[static_cast<std::size_t>(p)];
        if (slot >= 0 && channels[static_cast<std::size_t>(p)] >= 0)
            config.slot_channel[static_cast<std::size_t>(slot)] = channels[static_cast<std::size_t>(p)];
    }
}

void ServerPipeCommands::StoreDeviceName(core::DeviceSlot slot, const std::string& name) {
    const platform::Registry registry(engine_.context().root->registryDir());
    if (auto opened = registry.create(platform::Registry::Hive::localMachine, DeviceNameKey(engine_.config().slots[slot].address))) {
        core::Bytes value(name.begin(), name.end());
        value.push_back(0);
        if (auto set = opened->setBinary("Name", value); !set)
            core::log::info(kPipeCommandsArea, "slot {} name not stored: {}", slot, set.error().message());
    }
    if (const auto window = engine_.engineWindow())
        platform::ui::system().postMessage(window, kReportDriveMessage, 0, slot);
}

void ServerPipeCommands::SetReceiverState(std::uint16_t port, std::uint64_t adapter) {
    receiver_port_.store(port);
    receiver_adapter_.store(adapter);
    core::log::info(kPipeCommandsArea, "mirroring receiver {} on adapter {:#x}", port, adapter);
    // The smart devices mirror their screens to it: each learns where it is, or that it stopped.
    for (int slot = 0; slot < core::kDeviceSlotCount; ++slot)
        if (engine_.config_.slots[static_cast<std::size_t>(slot)].device_type == core::ClientHello::kSmartDevice)
            engine_.SendReceiverAddress(slot);
}

}  // namespace Velmar::Kvm
