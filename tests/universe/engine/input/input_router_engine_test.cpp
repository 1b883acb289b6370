#include "core/pipe_frame.hpp"
#include "universe/engine/input/input_router.hpp"

#include "tests/universe/engine/input/fake_router_services.hpp"
#include "tests/universe/engine/running_server_engine.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <future>

namespace {

// The real server engine with its input router: a client PC whose control channel comes up at
// the left place is reached by pushing the cursor over the left edge, and the desktop program
// hears of the switch and of the return.
TEST(InputRouterEngine, ControlLinkAtTheLeftPlaceMakesTheLeftEdgeSwitchAndTheReturnComesBack) {
    tests::FakeHidOutput hid;  // outlives the engine's router
    tests::RunningServerEngine server({}, Velmar::Kvm::ServerEngine::RouterOutputs{&hid, nullptr});
    ASSERT_TRUE(server.desktop.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, 96}}));
    server.start();
    auto desktop_program = server.desktopProgram();
    ASSERT_TRUE(desktop_program);
    onContextA(server, [&] {
        server.engine->OnPeerLinkStateChanged(1, true, true);
        return 0;
    });
    auto* router = server.engine->router();
    ASSERT_NE(router, nullptr);
    EXPECT_TRUE(onContextA(server, [&] { return router->pointerWatchWanted(); }));

    server.desktop.moveCursor({0, 540});
    onContextA(server, [&] {
        router->NotePointerActivity();
        return 0;
    });
    auto changed = nextEvent(*desktop_program, core::PipeEvent::PIPE_EVT_TARGET_CHANGED);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->parameter, 0);
    EXPECT_EQ(onContextA(server, [&] { return hid.selects; }),
              (std::vector<tests::FakeHidOutput::Select>{{0, 1, 0, 540 * 0x7FFF / 1079}}));
    EXPECT_EQ(server.desktop.clipRect(), (platform::Rect{1, 540, 2, 541}));
    EXPECT_EQ(server.engine->activePosition(), 0);

    onContextA(server, [&] {
        router->SwitchTargetScreen(0x7FFF);
        return 0;
    });
    changed = nextEvent(*desktop_program, core::PipeEvent::PIPE_EVT_TARGET_CHANGED);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->parameter, 255);
    EXPECT_EQ(server.desktop.cursor(), (platform::Point{1, 1079}));
    EXPECT_EQ(server.desktop.clipRect(), server.desktop.virtualScreen());
    server.stop();
}

}  // namespace
