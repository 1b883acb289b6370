#pragma once

#include "core/main_config_record.hpp"
#include "core/peer_config_file.hpp"
#include "platform/firewall.hpp"
#include "platform/services.hpp"
#include "platform/sim/fake_net_info.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/engine_window.hpp"
#include "universe/engine/server_engine.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/pipe_test_client.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/universe/engine/worker_run.hpp"
#include "tests/universe/host/certificates/fake_certificate_engine.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

namespace tests {

// A TCP port on 127.0.0.1 that nothing listens on at the time of the call.
inline std::uint16_t freePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

inline core::Bytes readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return core::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The device of a slot in these tests: aa:bb:cc:dd:ee:<slot>.
inline core::RadioAddress slotDevice(int slot) {
    return {static_cast<std::uint8_t>(slot), 0xEE, 0xDD, 0xCC, 0xBB, 0xAA};
}

// A server engine run in this process as the worker runs it, on the prepared certificate root of
// tests::PreparedServer (radio 0a1b2c3d4e5f), with the engine object at hand. Velmar.Cfg holds
// mode 1, the operation switch on and a free port; the per-radio file holds
// slot 1 at the left place and slot 3 at the top place, with the given extra slots present and
// unplaced. The HTTPS server listens on loopback only, with no adapter and no peer admitted; the
// firewall rules go to the root's rule file. The input router writes to the engine's own
// HID output unless the test brings outputs of its own, which must outlive the engine.
class RunningServerEngine : public WorkerRun {
public:
    explicit RunningServerEngine(std::vector<int> unplaced_slots = {},
                                 std::optional<Velmar::Kvm::ServerEngine::RouterOutputs> router_outputs = {})
        : WorkerRun(root, files, kServerRadio, desktop),
          root(prepared.root.path()),
          files(root, [] { return kServerRadio; }, [](std::uint16_t) { return true; }),
          services(root) {
        core::MainConfigRecord main;
        main.general.radio = kServerRadio;
        main.general.mode = 1;
        main.general.operation = 1;
        main.general.port = freePort();
        // The prepared root's authority and own certificate stand, as the engine recorded them.
        main.hotkeys.ca_issued = 1;
        main.hotkeys.own_certificate_issued = 1;
        write(dir() / "Velmar.Cfg", core::serialize(main));
        core::Bytes peer(core::PeerConfigFile::kSize, 0);
        for (int slot = 0; slot < 6; ++slot) place(peer, slot, false, 255);
        place(peer, 1, true, 0);
        place(peer, 3, true, 2);
        for (const int slot : unplaced_slots) place(peer, slot, true, 255);
        write(peerFile(), peer);

        context.services = &services;
        context.firewall = &firewall;
        context.net_info = &net;
        context.home = dir() / "Home";
        windows_ = platform::ui::WindowSystem::create({}).value();
        Velmar::Kvm::RegisterEngineWindowClass();
        engine.emplace(context, router_outputs);
        auto& settings = engine->channels().settings();
        settings.listen_v4 = asio::ip::make_address("127.0.0.1");
        settings.listen_v6 = asio::ip::make_address("::1");
    }

    ~RunningServerEngine() { stop(); }

    // Starts the run; the pipe is offered once the first job ran.
    void start() {
        ASSERT_EQ(engine->Start(), 0);
        engine->StartWaits();
        engine->StartRegistryWatches();
        Velmar::Kvm::detail::ArmEngineTimer(*engine);
        Velmar::Kvm::detail::StartIoThreads(*engine);
        thread_a_ = std::thread([this] { Velmar::Kvm::RunContextAgainAfterException(io_a, "context A"); });
        started_ = true;
        ASSERT_TRUE(waitForServerState(Velmar::Http::Server::State::listening));
    }

    // The network monitor starts and stops the HTTPS server on the engine's strands.
    bool waitForServerState(Velmar::Http::Server::State state) {
        for (int i = 0; i < 10000; ++i) {
            if (engine->channels().server()->state() == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Ends the run as the exit event does and stops the engine.
    void stop() {
        if (!started_) return;
        started_ = false;
        exit_waiter.event()->set();
        thread_a_.join();
        Velmar::Kvm::detail::CancelEngineTimer(*engine);
        Velmar::Kvm::detail::JoinIoThreads(*engine);
        engine->Stop();
    }

    // A desktop program that said hello and read the status block and the device states that follow.
    std::optional<PipeTestClient> desktopProgram() {
        auto client = PipeTestClient::connect(root, Velmar::Host::ServicePipeServer::pipeName(1));
        if (!client) return std::nullopt;
        client->sendHello(core::PIPE_ID_VALUE);
        for (;;) {
            const auto frame = client->receive();
            if (!frame) return std::nullopt;
            if (frame->code == core::PipeEvent::PIPE_EVT_TARGET_CHANGED) return client;
        }
    }

    std::filesystem::path dir() const { return root.programData().value() / "Dorvex" / "Velmar"; }
    std::filesystem::path peerFile() const { return dir() / "Velmar_0A_1B_2C_3D_4E_5F.Cfg"; }
    core::Bytes slotRecord(int slot) const {
        const auto bytes = readWholeFile(peerFile());
        return core::Bytes(bytes.begin() + slot * 43, bytes.begin() + (slot + 1) * 43);
    }

    PreparedServer prepared;
    platform::Root root;
    Velmar::Host::ConfigFiles files;
    platform::Services services;
    platform::Firewall firewall{root};
    platform::sim::FakeNetInfo net;
    platform::sim::VirtualDesktop desktop;
    std::optional<Velmar::Kvm::ServerEngine> engine;

private:
    template <class Bytes>
    static void write(const std::filesystem::path& path, const Bytes& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static void place(core::Bytes& peer, int slot, bool present, std::uint8_t position) {
        core::DeviceSlotRecord record;
        if (present) {
            record.present = 1;
            record.address = slotDevice(slot);
        }
        record.position = position;
        const auto encoded = core::serialize(record);
        std::copy(encoded.begin(), encoded.end(), peer.begin() + slot * 43);
    }

    std::unique_ptr<platform::ui::WindowSystem> windows_;
    std::thread thread_a_;
    bool started_ = false;
};

// Runs a job on the engine's io context A and waits for its result.
template <class Job>
auto onContextA(RunningServerEngine& server, Job job) {
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto result = task.get_future();
    asio::post(server.io_a, [&task] { task(); });
    return result.get();
}

// The next pipe event of a code, skipping the others; nothing when none came in time.
inline std::optional<PipeTestClient::Frame> nextEvent(PipeTestClient& client, std::uint8_t code) {
    for (;;) {
        auto frame = client.receive();
        if (!frame || frame->code == code) return frame;
    }
}

}  // namespace tests
