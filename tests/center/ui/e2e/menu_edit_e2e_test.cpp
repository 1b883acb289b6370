// The edit's own context menu on an X display: a right click opens it on the screen, a person
// picks Select All and then Copy, and another X program reads the edit's text from the clipboard.
#include "center/ui/menu_edit.hpp"

#include "center/ui/resource.h"

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/host/host.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/platform/ui/host/e2e/host_pump.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>


namespace {

using namespace platform::ui;
using tests::findOnPath;

class MenuEditOnX : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        for (const char* tool : {"xdotool", "xclip"})
            if (findOnPath(tool).empty()) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
        ui_ = std::move(WindowSystem::create({}).value());
        initCommonControls();
        const char* bin = std::getenv("VELMAR_BIN_DIR");
        auto pack = ResourceModule::load((std::filesystem::path(bin ? bin : ".") / "VelmarCenter.pack").string());
        ASSERT_TRUE(pack) << pack.error().message();
        ResourceModule::setCurrent(*pack);
        MenuChooser::clear();
        host::Host::Options options;
        options.display = tests::XServer::shared().display();
        auto host = host::Host::create(*ui_, options);
        ASSERT_TRUE(host) << host.error().message();
        host_ = std::move(*host);
    }
    void TearDown() override {
        edit_.UnsubclassWindow();
        host_.reset();
        ui_.reset();
        ResourceModule::setCurrent(nullptr);
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        return tests::runModelAndHostUntil(*ui_, *host_, done, limit);
    }
    // Runs an X program while the model and the host keep running; its output, once it ended.
    std::optional<std::string> runProgram(const std::string& name, const std::vector<std::string>& args) {
        const auto output = dir_.path() / (name + std::to_string(++runs_) + ".txt");
        tests::ChildProcess child(findOnPath(name), args, {tests::XServer::shared().env()}, output);
        std::optional<int> code;
        runUntil([&] { return (code = child.waitFor(std::chrono::milliseconds(0))).has_value(); });
        if (code != 0) return std::nullopt;
        return tests::readText(output);
    }
    // A right click on the edit, then a left click on the menu's item at that place (0 the
    // first), in one run of xdotool: the menu's loop holds this thread until a choice ends it.
    void choose(std::size_t place) {
        // The menu as the edit builds it, laid out as the host draws it, for where the item is.
        const auto module = ResourceModule::current();
        const HMenu menu = createPopupMenu();
        for (const std::uint32_t id : std::initializer_list<std::uint32_t>{IDS_EDIT_UNDO, 0u, IDS_EDIT_CUT, IDS_EDIT_COPY, IDS_EDIT_PASTE, IDS_EDIT_DELETE, 0u, IDS_EDIT_SELECT_ALL})
            appendMenu(menu, id == 0 ? MF_SEPARATOR : MF_STRING, id, id == 0 ? L"" : module->loadString(id).value_or(L""));
        const Rect item = popupMenuItemRects(menu, ui_->getDpiForSystem())[place];
        destroyMenu(menu);
        // The menu opens with its top-left corner at the click.
        const Point click{160, 130};
        const int x = click.x + (item.left + item.right) / 2;
        const int y = click.y + (item.top + item.bottom) / 2;
        MenuChooser::clear();
        ASSERT_TRUE(runProgram("xdotool", {"mousemove", std::to_string(click.x), std::to_string(click.y), "click", "3", "sleep",
                                           "1", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}));
        ASSERT_EQ(MenuChooser::shown().size(), 1u) << "no menu was shown";
        EXPECT_EQ(MenuChooser::shown().front().at, click);
        ASSERT_TRUE(runUntil([&] { return !host_->popupMenuRect().has_value(); })) << "the menu stays open";
    }

    tests::TempDir dir_;
    int runs_ = 0;
    std::unique_ptr<WindowSystem> ui_;
    std::unique_ptr<host::Host> host_;
    Velmar::Center::CMenuEdit edit_;
};

TEST_F(MenuEditOnX, SelectAllThenCopyPutsTheTextOnTheXClipboard) {
    const Hwnd top = ui_->createWindowEx(0, L"#32770", L"Menu edit", WS_POPUP | WS_VISIBLE, 100, 100, 300, 120, {}, 0);
    const Hwnd edit = ui_->createWindowEx(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 20, 20, 200, 24, top, 1001);
    ASSERT_TRUE(edit_.SubclassWindow(edit));
    ui_->setWindowText(edit, L"\\\\velmarfs\\Music");
    ASSERT_TRUE(runUntil([&] { return host_->xWindowOf(top) != 0; }));

    choose(7);  // Select All
    DWORD start = 9;
    DWORD end = 9;
    edit_.SendMessage(EM_GETSEL, reinterpret_cast<WParam>(&start), reinterpret_cast<LParam>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 16u);
    choose(3);  // Copy
    std::optional<std::string> pasted;
    EXPECT_TRUE(runUntil([&] {
        pasted = runProgram("xclip", {"-o", "-selection", "clipboard"});
        return pasted == "\\\\velmarfs\\Music";
    })) << "xclip printed: " << pasted.value_or("(nothing)");
}

}  // namespace
