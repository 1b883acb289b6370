#include "tests/support/two_pcs.hpp"

#include "tests/support/peer_seed.hpp"

#include "core/main_config_record.hpp"
#include "core/pipe_frame.hpp"
#include "core/settings_records.hpp"
#include "platform/firewall.hpp"
#include "platform/services.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/keyboard_input_data.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "universe/engine/known_servers.hpp"
#include "universe/host/config_files.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <utility>

namespace tests {
namespace {

using namespace core::PipeEvent;
using Frame = LaunchedPc::Frame;

// Classes of device: a desktop computer and a laptop, both with networking.
constexpr std::uint32_t kDesktopClass = 0x020104, kLaptopClass = 0x02010C;
constexpr std::uint8_t kUnplaced = 255;

core::Error stepError(const std::string& what, const LaunchedPc& pc) {
    return core::makeError(std::errc::timed_out, pc.name() + ": " + what);
}

bool isFrame(const Frame& frame, std::uint8_t code, std::uint8_t parameter, const core::Bytes& payload) {
    return frame.code == code && frame.parameter == parameter && frame.payload == payload;
}

core::Bytes le64(std::uint64_t value) {
    core::Bytes bytes(8);
    core::storeLe64(bytes.data(), value);
    return bytes;
}

}  // namespace

core::Result<core::GeneralSettingsBlock> storedGeneralSettings(const platform::Root& root) {
    const Velmar::Host::ConfigFiles files(root, [] { return core::RadioAddress{}; }, [](std::uint16_t) { return true; });
    std::filesystem::path path;
    if (files.GetMainConfigPath(path) != 0) return core::makeError(std::errc::no_such_file_or_directory, "no Velmar.Cfg");
    std::ifstream in(path, std::ios::binary);
    const core::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto record = core::parseMainConfigRecord(bytes);
    if (!record) return record.error();
    return record->general;
}

core::Result<std::unique_ptr<TwoPcs>> TwoPcs::create(LaunchedPc::Listener listener) {
    auto pair = VethPair::create();
    if (!pair) return pair.error();
    std::unique_ptr<TwoPcs> pcs(new TwoPcs);
    pcs->veth_ = std::move(*pair);
    // Link-local addresses usable at once: the kernel's own come after duplicate detection, and
    // with them a second round of the address exchange.
    for (const auto* end : {&pcs->veth_->server(), &pcs->veth_->client()}) {
        const bool server = end == &pcs->veth_->server();
        if (auto flushed = VethPair::ip({"-n", end->ns, "-6", "addr", "flush", "dev", end->device}); !flushed)
            return flushed.error();
        if (auto added = VethPair::ip({"-n", end->ns, "addr", "add", server ? "fe80::1/64" : "fe80::2/64", "dev",
                                       end->device, "nodad"});
            !added)
            return added.error();
    }
    pcs->server_ = std::make_unique<LaunchedPc>("server", pcs->server_dir_.path(), pcs->veth_->server().ns, pcs->air_.path());
    pcs->client_ = std::make_unique<LaunchedPc>("client", pcs->client_dir_.path(), pcs->veth_->client().ns, pcs->air_.path());
    for (const auto& [pc, radio, name, klass] :
         {std::tuple{pcs->server_.get(), pcs->server_radio_, "DESK", kDesktopClass},
          std::tuple{pcs->client_.get(), pcs->client_radio_, "LAPTOP", kLaptopClass}}) {
        pc->setListener(listener);
        // A radio comes with the system's Bluetooth service, running.
        platform::sim::SimulatedBluetooth world(pc->root(), pcs->air_.path());
        if (auto made = world.setRadio(platform::BluetoothRadio{radio, name, klass}); !made) return made.error();
        if (auto installed = platform::Services(pc->root()).install(
                "bthserv", {platform::Services::State::running, platform::Services::StartType::automatic});
            !installed)
            return installed.error();
    }
    return pcs;
}

TwoPcs::~TwoPcs() {
    client_->stop();
    server_->stop();
}

core::Result<void> TwoPcs::bringUp() {
    for (const auto step : {&TwoPcs::start, &TwoPcs::pair, &TwoPcs::place, &TwoPcs::preferNetwork,
                            &TwoPcs::chooseAdapters, &TwoPcs::awaitLinked})
        if (auto done = (this->*step)(); !done) return done;
    return core::ok();
}

core::Result<void> TwoPcs::start() {
    for (auto* pc : {client_.get(), server_.get()})
        if (!pc->start()) return stepError("no pipe served", *pc);
    // A new installation runs in client mode; the user switches this PC to server mode, and the
    // desktop program sends the general settings as it has read them, with the new mode.
    auto general = storedGeneralSettings(server_->root());
    if (!general) return general.error();
    core::GeneralSettingsRecord record;
    record.mode = static_cast<std::uint8_t>(core::OperatingMode::MODE_SERVER);
    record.operation = general->operation;
    record.port = general->port;
    record.autostart = general->autostart;
    const auto from = server_->frameCount();
    const auto bytes = core::serialize(record);
    if (!server_->send(core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, core::Bytes(bytes.begin(), bytes.end())))
        return stepError("the server's pipe went away", *server_);
    const auto server_mode = [](const Frame& frame) {
        return frame.code == PIPE_EVT_HELLO && !frame.payload.empty() &&
               frame.payload[core::ServiceStatusBlock::kModeOffset] == static_cast<std::uint8_t>(core::OperatingMode::MODE_SERVER);
    };
    if (!server_->waitForFrame(from, server_mode, kStepLimit)) return stepError("the server PC stayed in client mode", *server_);
    return core::ok();
}

core::Result<void> TwoPcs::pair() {
    const auto from = server_->frameCount();
    server_->send(core::PipeCommand::PIPE_CMD_PAIRING_START, 0);
    const auto waiting = server_->waitForFrame(
        from, [](const Frame& frame) { return isFrame(frame, PIPE_EVT_PAIRING_STATE, 0, {0}); }, kStepLimit);
    if (!waiting) return stepError("the pairing step did not begin", *server_);

    // The Bluetooth stacks pair the two PCs; the client's stack sees the server's services.
    platform::sim::SimulatedBluetooth server_world(server_->root(), air_.path());
    if (auto paired = server_world.pair({client_radio_, "LAPTOP", kLaptopClass, false, {}}); !paired) return paired;
    platform::sim::SimulatedBluetooth client_world(client_->root(), air_.path());
    if (auto paired = client_world.pair({server_radio_, "DESK", kDesktopClass, false,
                                         {Velmar::Kvm::kServerRfcommServiceClass, Velmar::Kvm::kServerHidServiceClass}});
        !paired)
        return paired;

    // The client PC's Bluetooth stack, a HID host, opens both channels of the pairing member.
    const auto host = core::addressHex(client_radio_, true);
    if (!server_->driver("hidprofile0", "host on") ||
        !eventually([&] { return server_->driver("hidprofile0", "connect " + host).has_value(); }, kStepLimit))
        return stepError("the pairing member did not listen", *server_);
    const auto taken = server_->waitForFrame(
        *waiting, [](const Frame& frame) { return frame.code == PIPE_EVT_SLOT_CHANGED && frame.payload == core::Bytes{1}; },
        kStepLimit);
    if (!taken) return stepError("no slot took the client PC", *server_);
    slot_ = server_->frames()[*taken].parameter;
    if (!server_->waitForFrame(*taken, [](const Frame& frame) { return isFrame(frame, PIPE_EVT_PAIRING_STATE, 1, {0}); },
                               kStepLimit))
        return stepError("the pairing step did not end", *server_);
    return core::ok();
}

core::Result<void> TwoPcs::place() {
    core::Bytes layout(core::kDeviceSlotCount, kUnplaced);
    layout[slot_] = kClientPlace;
    placed_at_ = server_->frameCount();
    server_->send(core::PipeCommand::PIPE_CMD_LAYOUT, 0, layout);
    if (auto linked = awaitDeviceState(*server_, placed_at_, slot_, kHidLinked | kSessionLinked); !linked) return linked.error();
    return core::ok();
}

core::Result<void> TwoPcs::preferNetwork() {
    // The settings dialog starts from the slot's record as the engine program wrote it.
    const auto stored = storedSlotRecord(server_->root(), server_radio_, slot_);
    core::DeviceSettingsRecord record;
    record.keep = stored.present;
    record.width = stored.width;
    record.height = stored.height;
    record.portrait = stored.portrait;
    record.user_option = stored.user_option;
    record.return_at_edge = stored.return_at_edge;
    record.mouse_mode = stored.mouse_mode;
    record.pointer_speed = stored.pointer_speed;
    record.clipboard_allowed = stored.clipboard_allowed;
    record.prefer_network = 1;
    record.win_ctrl_swap = stored.win_ctrl_swap;
    record.sharing_policy = stored.sharing_policy;
    const auto bytes = core::serialize(record);
    server_->send(core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS, slot_, core::Bytes(bytes.begin(), bytes.end()));
    if (!eventually([&] { return storedSlotRecord(server_->root(), server_radio_, slot_).prefer_network == 1; }, kStepLimit))
        return stepError("the slot does not prefer the network link", *server_);
    return core::ok();
}

core::Result<void> TwoPcs::chooseAdapters() {
    // The server names the slot, the client the index of its current server.
    server_->send(core::PipeCommand::PIPE_CMD_NETWORK_ADAPTER, slot_, le64(veth_->server().luid));
    client_->send(core::PipeCommand::PIPE_CMD_NETWORK_ADAPTER, 0, le64(veth_->client().luid));
    if (!eventually([&] { return storedSlotData(server_->root(), server_radio_, slot_).adapter_luid == veth_->server().luid; },
                    kStepLimit))
        return stepError("the server did not keep its adapter", *server_);
    if (!eventually([&] { return storedServerRecord(client_->root(), client_radio_, 0).peer.adapter_luid == veth_->client().luid; },
                    kStepLimit))
        return stepError("the client did not keep its adapter", *client_);
    return core::ok();
}

core::Result<void> TwoPcs::awaitLinked() {
    constexpr std::uint8_t kAll = kHidLinked | kSessionLinked | kControlLinked | kDataLinked;
    // The new slot learns the client's index from the first control channel's hello and closes
    // that channel once after storing it (when nothing closed it before); the client comes back.
    const auto first = awaitDeviceState(*server_, placed_at_, slot_, kControlLinked);
    if (!first) return first.error();
    if (auto closed = awaitDeviceState(*server_, *first, slot_, kControlLinked, false); !closed) return closed.error();
    if (!eventually([&] { return storedSlotRecord(server_->root(), server_radio_, slot_).index == 0; }, kStepLimit))
        return stepError("the slot did not keep the client's index", *server_);
    // The address exchange is over once neither side waits for an echo.
    if (!eventually(
            [&] {
                return storedSlotData(server_->root(), server_radio_, slot_).pending == 0 &&
                       storedServerRecord(client_->root(), client_radio_, 0).peer.pending == 0;
            },
            kStepLimit))
        return stepError("the address exchange did not end", *server_);
    if (auto server = awaitLatestDeviceState(*server_, slot_, kAll); !server) return server;
    return awaitLatestDeviceState(*client_, kServerLink, kSessionLinked | kControlLinked | kDataLinked);
}

core::Result<std::size_t> TwoPcs::awaitDeviceState(LaunchedPc& pc, std::size_t from, std::uint8_t slot, std::uint8_t bits,
                                                   bool set) {
    const auto found = pc.waitForFrame(
        from,
        [&](const Frame& frame) {
            if (frame.code != PIPE_EVT_DEVICE_STATE || frame.parameter != slot || frame.payload.size() != 1) return false;
            return set ? (frame.payload[0] & bits) == bits : (frame.payload[0] & bits) == 0;
        },
        kStepLimit);
    if (!found) return stepError(fmt::format("no device state of slot {} with {:#04x} {}", slot, bits, set ? "set" : "clear"), pc);
    return *found;
}

core::Result<void> TwoPcs::awaitLatestDeviceState(LaunchedPc& pc, std::uint8_t slot, std::uint8_t bits) {
    const auto latest = [&] {
        const auto frames = pc.frames();
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (it->code == PIPE_EVT_DEVICE_STATE && it->parameter == slot && it->payload.size() == 1)
                return (it->payload[0] & bits) == bits;
        return false;
    };
    if (!eventually(latest, kStepLimit)) return stepError(fmt::format("slot {} does not hold {:#04x}", slot, bits), pc);
    return core::ok();
}

core::Result<void> TwoPcs::switchToClient() {
    const auto from = client_->frameCount();
    server_->send(core::PipeCommand::PIPE_CMD_SWITCH_INPUT, kClientPlace);
    if (!client_->waitForFrame(from, [](const Frame& frame) { return frame.code == PIPE_EVT_TARGET_CHANGED && frame.parameter == kClientPlace; },
                               kStepLimit))
        return stepError("the client did not take the input", *client_);
    return core::ok();
}

std::string TwoPcs::injectedKey(std::uint8_t make_code) {
    using core::KEYBOARD_INPUT_DATA;
    return platform::sim::describe(KEYBOARD_INPUT_DATA{0, make_code, KEYBOARD_INPUT_DATA::KEY_MAKE, 0, core::INJECTED_KEY_TAG}) +
           "\n" +
           platform::sim::describe(KEYBOARD_INPUT_DATA{0, make_code, KEYBOARD_INPUT_DATA::KEY_BREAK, 0, core::INJECTED_KEY_TAG}) +
           "\n";
}

core::Result<void> TwoPcs::typeKey(std::uint8_t make_code) {
    using platform::sim::kKeyboardFilterName;
    const auto code = fmt::format("{:02x}", make_code);
    const auto before = client_->driver(kKeyboardFilterName, "injected").value_or("");
    if (!server_->driver(kKeyboardFilterName, "feed " + code) || !server_->driver(kKeyboardFilterName, "feed " + code + " up"))
        return stepError("the server's keyboard took no key", *server_);
    if (!eventually([&] { return client_->driver(kKeyboardFilterName, "injected") == before + injectedKey(make_code); }, kStepLimit))
        return stepError("the key did not come out of the client's keyboard filter: " +
                             client_->driver(kKeyboardFilterName, "injected").value_or("(no answer)"),
                         *client_);
    return core::ok();
}

std::string TwoPcs::serverFirewall() const {
    std::string lines;
    if (auto rules = platform::Firewall(server_->root()).list())
        for (const auto& rule : *rules) lines += platform::Firewall::describe(rule) + "\n";
    return lines;
}

std::string describePipeEvent(const LaunchedPc::Frame& frame) {
    static const std::pair<std::uint8_t, const char*> kNames[] = {
        {PIPE_EVT_HELLO, "PIPE_EVT_HELLO"},
        {PIPE_EVT_NETWORK_CHANGED, "PIPE_EVT_NETWORK_CHANGED"},
        {PIPE_EVT_SLOT_CHANGED, "PIPE_EVT_SLOT_CHANGED"},
        {PIPE_EVT_PAIRING_STATE, "PIPE_EVT_PAIRING_STATE"},
        {PIPE_EVT_CAPTURE_STATE, "PIPE_EVT_CAPTURE_STATE"},
        {PIPE_EVT_TARGET_CHANGED, "PIPE_EVT_TARGET_CHANGED"},
        {PIPE_EVT_DEVICE_STATE, "PIPE_EVT_DEVICE_STATE"},
        {PIPE_EVT_DEVICE_INFO, "PIPE_EVT_DEVICE_INFO"},
        {PIPE_EVT_SERVER_LIST, "PIPE_EVT_SERVER_LIST"},
        {PIPE_EVT_VERSION_MISMATCH, "PIPE_EVT_VERSION_MISMATCH"},
        {PIPE_EVT_DRIVE_MOUNTED, "PIPE_EVT_DRIVE_MOUNTED"},
        {PIPE_EVT_INSTALL_PROBLEM, "PIPE_EVT_INSTALL_PROBLEM"},
        {PIPE_EVT_BLUETOOTH_CHANGED, "PIPE_EVT_BLUETOOTH_CHANGED"},
    };
    std::string name = fmt::format("event {}", frame.code);
    for (const auto& [code, text] : kNames)
        if (code == frame.code) name = text;
    std::string payload;
    for (const auto byte : frame.payload) payload += fmt::format("{}{:02X}", payload.empty() ? "" : " ", byte);
    if (payload.size() > 3 * 24) payload = payload.substr(0, 3 * 24) + fmt::format("... ({} bytes)", frame.payload.size());
    return fmt::format("{} ({}){}{}", name, frame.parameter, payload.empty() ? "" : ": ", payload);
}

}  // namespace tests
