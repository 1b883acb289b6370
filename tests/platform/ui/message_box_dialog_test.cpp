#include "platform/ui/render/message_box_dialog.hpp"

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/library_texts.hpp"
#include "platform/ui/render/caption_fit.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/wide_text.hpp"
#include "tests/platform/ui/control_owner_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <functional>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

LResult ownerProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

constexpr const wchar_t* kCaption = L"Velmar Autostart";
constexpr const wchar_t* kText = L"Do you want to keep autostart of Velmar enabled?";

// A window system whose message boxes show as windows of the model, as the host shows them.
class MessageBoxDialogTest : public ControlOwnerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openOwner(&ownerProc, WS_POPUP | WS_VISIBLE, 300, 200));
        ui_->setMessageBoxDisplay([](Hwnd owner, const std::wstring& text, const std::wstring& caption, UINT type) -> std::optional<int> {
            return runMessageBoxDialog(owner, text, caption, type);
        });
    }
    void TearDown() override {
        ResourceModule::setCurrent(nullptr);
        ControlOwnerTest::TearDown();
    }
    // The shown box: the top-level dialog of the caption.
    Hwnd box() {
        for (const Hwnd top : ui_->topLevelWindows())
            if (ui_->className(top) == L"#32770" && ui_->getWindowText(top) == kCaption) return top;
        return {};
    }
    // Shows a box of the type; while it waits for its answer, `user` acts on it once it shows.
    int show(UINT type, std::function<void(Hwnd box)> user) {
        ui_->registerClass(WindowClass{L"User", &userProc, 0, 0});
        const Hwnd helper = ui_->createWindowEx(0, L"User", L"", WS_POPUP, 0, 0, 1, 1, {}, 0);
        g_user = [&, user = std::move(user)] { user(box()); };
        ui_->postMessage(helper, WM_APP, 0, 0);
        const int answer = ui_->messageBox(owner_, kText, kCaption, type);
        ui_->destroyWindow(helper);
        return answer;
    }
    // Handled inside the box's loop: asks once more, behind what the box has posted itself.
    static LResult userProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
        if (message == WM_APP) system().postMessage(hwnd, WM_APP + 1, 0, 0);
        if (message == WM_APP + 1 && g_user) std::exchange(g_user, nullptr)();
        return system().defWindowProc(hwnd, message, wparam, lparam);
    }
    static inline std::function<void()> g_user;
};

std::wstring lowerCase(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

void press(Hwnd window, WParam key) {
    system().postMessage(window, WM_KEYDOWN, key, 0);
}

// The buttons a person can answer with, and what Escape and Enter do, for each type.
TEST_F(MessageBoxDialogTest, AnswersTheButtonThePersonPresses) {
    struct Case {
        const char* name;
        UINT type;
        std::function<void(Hwnd)> user;
        int answer;
    };
    const auto click = [](int id) { return [id](Hwnd box) { system().sendMessage(system().getDlgItem(box, id), BM_CLICK, 0, 0); }; };
    const auto key = [](WParam k) { return [k](Hwnd box) { press(system().getFocus() ? system().getFocus() : box, k); }; };
    const Case cases[] = {
        {"Yes of Yes/No", MB_YESNO | MB_ICONINFORMATION, click(IDYES), IDYES},
        {"No of Yes/No", MB_YESNO | MB_ICONINFORMATION, click(IDNO), IDNO},
        {"Enter on Yes/No", MB_YESNO, key(VK_RETURN), IDYES},
        {"Enter on Yes/No with the second default", MB_YESNO | MB_DEFBUTTON2, key(VK_RETURN), IDNO},
        {"Escape on OK", MB_OK | MB_ICONERROR, key(VK_ESCAPE), IDOK},
        {"Escape on OK/Cancel", MB_OKCANCEL, key(VK_ESCAPE), IDCANCEL},
        // Yes/No has no Cancel: Escape leaves the box up, and the person answers No after it.
        {"Escape then No on Yes/No", MB_YESNO,
         [&](Hwnd box) {
             ui_->sendMessage(box, WM_COMMAND, IDCANCEL, 0);
             EXPECT_FALSE(isDialogEnded(box)) << "still asking";
             ui_->sendMessage(ui_->getDlgItem(box, IDNO), BM_CLICK, 0, 0);
         },
         IDNO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui_->messageBoxes().clear();
        bool shown = false;
        const int answer = show(c.type, [&](Hwnd box) {
            shown = static_cast<bool>(box);
            ASSERT_TRUE(box);
            EXPECT_FALSE(ui_->isWindowEnabled(owner_)) << "modal to its owner";
            c.user(box);
        });
        EXPECT_TRUE(shown);
        EXPECT_EQ(answer, c.answer);
        EXPECT_FALSE(box()) << "gone once answered";
        EXPECT_TRUE(ui_->isWindowEnabled(owner_));
        const auto records = ui_->messageBoxes().records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, kText);
        EXPECT_EQ(records[0].answer, c.answer);
    }
}

// A queued answer is a test's: the recorder answers it without a box on the screen.
TEST_F(MessageBoxDialogTest, AQueuedAnswerIsGivenWithoutABox) {
    ui_->messageBoxes().queueAnswer(IDNO);
    bool shown = false;
    const int answer = show(MB_YESNO, [&](Hwnd box) {
        shown = static_cast<bool>(box);
        if (box) ui_->sendMessage(ui_->getDlgItem(box, IDYES), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(answer, IDNO);
    EXPECT_FALSE(shown);
    // The control: without a queued answer the same box shows.
    const int asked = show(MB_YESNO, [&](Hwnd box) {
        shown = static_cast<bool>(box);
        if (box) ui_->sendMessage(ui_->getDlgItem(box, IDYES), BM_CLICK, 0, 0);
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(asked, IDYES);
}

// The box's parts: the icon of the type, the text broken into lines, the type's buttons in the
// module's language with the default one marked, every text whole.
TEST_F(MessageBoxDialogTest, ShowsTheIconTheWrappedTextAndTheTypesButtonsInTheModulesLanguage) {
    installMeasuredDialogFont();
    ResourcePack korean;
    korean.strings[static_cast<std::uint32_t>(LibraryText::buttonYes)] = "예(&Y)";
    korean.strings[static_cast<std::uint32_t>(LibraryText::buttonNo)] = "아니요(&N)";
    struct Case {
        const char* name;
        std::shared_ptr<ResourceModule> module;
        UINT type;
        std::vector<std::wstring> buttons;
        int default_button;
    };
    const Case cases[] = {
        {"English Yes/No", nullptr, MB_YESNO | MB_ICONINFORMATION, {L"&Yes", L"&No"}, IDYES},
        {"Korean Yes/No, No the default", std::make_shared<ResourceModule>(korean), MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2,
         {L"예(&Y)", L"아니요(&N)"}, IDNO},
        {"OK alone", nullptr, MB_ICONERROR, {L"OK"}, IDOK},
    };
    const std::wstring long_text =
        L"Operation may not work properly since the version of the Velmar client software on this computer is different from the "
        L"version of the Velmar server software.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResourceModule::setCurrent(c.module);
        const int answer = show(c.type, [&](Hwnd box) {
            ASSERT_TRUE(box);
            std::vector<std::wstring> captions;
            Hwnd default_button;
            Hwnd text, icon;
            auto children = ui_->children(box);
            std::sort(children.begin(), children.end(),
                      [&](Hwnd a, Hwnd b) { return ui_->getWindowRect(a).left < ui_->getWindowRect(b).left; });
            for (const Hwnd child : children) {
                const DWORD style = ui_->style(child);
                if (lowerCase(ui_->className(child)) == L"button") {
                    captions.push_back(ui_->getWindowText(child));
                    if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) default_button = child;
                } else if ((style & SS_TYPEMASK) == SS_ICON) {
                    icon = child;
                } else {
                    text = child;
                }
            }
            EXPECT_EQ(captions, c.buttons);
            EXPECT_EQ(ui_->getDlgCtrlID(default_button), c.default_button);
            EXPECT_EQ(ui_->getFocus(), default_button);
            ASSERT_TRUE(icon);
            ASSERT_TRUE(text);
            EXPECT_EQ(ui_->getWindowText(text), kText);
            EXPECT_LT(ui_->getWindowRect(icon).right, ui_->getWindowRect(text).left) << "the icon at the left";
            for (const auto& fit : windowTextFits(box)) EXPECT_LE(fit.needed, fit.room) << narrow(fit.text);
            // The icon shows: the error's red, the information's blue.
            const Snapshot shot = renderWindow(box);
            const Rect at = ui_->getWindowRect(icon), whole = ui_->getWindowRect(box);
            const int size = ui_->getSystemMetricsForDpi(SM_CXICON, 96);
            EXPECT_EQ(shot.at(at.left - whole.left + size / 6, at.top - whole.top + size / 2), (c.type & 0xF0) == MB_ICONERROR ? 0xE81123u : 0x0063B1u);
            system().sendMessage(default_button, BM_CLICK, 0, 0);
        });
        EXPECT_EQ(answer, c.default_button);
    }
    ResourceModule::setCurrent(nullptr);
    // A long text is broken into lines: the box stays narrower than the text on one line.
    const DialogTemplate one_line = messageBoxTemplate(kText, kCaption, MB_OK, 96);
    const DialogTemplate wrapped = messageBoxTemplate(long_text, kCaption, MB_OK, 96);
    EXPECT_GT(wrapped.items[0].cy, one_line.items[0].cy) << "more than one line";
    EXPECT_LT(wrapped.cx, 2 * one_line.cx);
    setDialogFontMeasure({});
}

}  // namespace
}  // namespace platform::ui
