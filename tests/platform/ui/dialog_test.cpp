#include "platform/ui/data_exchange.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/dialog.hpp"
#include "platform/ui/win_app.hpp"

#include <gtest/gtest.h>

#include <cwchar>
#include <future>
#include <thread>

namespace platform::ui {
namespace {

constexpr int kPortEdit = 1126;
constexpr int kNameEdit = 1000;
constexpr int kClipboardCheck = 1145;

const DialogTemplate& settingsTemplate() {
    static const DialogTemplate dialog{
        L"Network Settings",
        WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
        0, 0, 0, 220, 120, L"MS Shell Dlg", 8,
        {
            DialogItemTemplate{kNameEdit, L"EDIT", L"", 7, 7, 100, 14, WS_VISIBLE | WS_TABSTOP},
            DialogItemTemplate{kPortEdit, L"EDIT", L"", 7, 27, 50, 14, WS_VISIBLE | WS_TABSTOP | ES_NUMBER},
            DialogItemTemplate{kClipboardCheck, L"BUTTON", L"Clipboard", 7, 47, 80, 10,
                               WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
            DialogItemTemplate{IDOK, L"BUTTON", L"OK", 110, 99, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
            DialogItemTemplate{IDCANCEL, L"BUTTON", L"Cancel", 163, 99, 50, 14, WS_VISIBLE | WS_TABSTOP},
        }};
    return dialog;
}

class SettingsDialog : public CDialogEx {
public:
    explicit SettingsDialog(std::promise<Hwnd>* shown = nullptr) : CDialogEx(&settingsTemplate()), shown_(shown) {}

    std::wstring name = L"studio-pc";
    int port = 20119;
    int clipboard = 1;
    Hwnd focus_after_ok;

    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, kNameEdit, name);
        DDV_MaxChars(dx, name, 15);
        DDX_Text(dx, kPortEdit, port);
        DDV_MinMaxInt(dx, port, 1, 65535);
        DDX_Check(dx, kClipboardCheck, clipboard);
    }
    BOOL OnInitDialog() override {
        CDialogEx::OnInitDialog();
        if (shown_) shown_->set_value(m_hWnd);
        return 1;
    }
    void OnOK() override {
        CDialogEx::OnOK();
        focus_after_ok = system().getFocus();
    }

private:
    std::promise<Hwnd>* shown_;
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = WindowSystem::create(WindowSystem::Options{});
        ASSERT_TRUE(created);
        ui_ = std::move(created.value());
        app_ = std::make_unique<CWinApp>(L"Velmar Center");
    }
    void TearDown() override {
        app_.reset();
        ui_.reset();
    }

    std::unique_ptr<WindowSystem> ui_;
    std::unique_ptr<CWinApp> app_;
};

TEST_F(DialogTest, ModalDialogExchangesDataAndRefusesAPortOutOfRangeWithTheSystemsMessage) {
    std::promise<Hwnd> shown;
    SettingsDialog dialog(&shown);
    struct Step {
        std::wstring port_text;
        std::wstring expected_box;  // empty: the dialog ends
    };
    std::thread user([&] {
        const Hwnd hwnd = shown.get_future().get();
        auto& ui = system();
        // The controls show the members (loaded by OnInitDialog).
        EXPECT_EQ(getDlgItemText(hwnd, kPortEdit), L"20119");
        EXPECT_EQ(isDlgButtonChecked(hwnd, kClipboardCheck), BST_CHECKED);
        const Step steps[] = {
            {L"70000", L"Enter an integer between 1 and 65535."},
            {L"0", L"Enter an integer between 1 and 65535."},
            {L"12a", L"Please enter an integer."},
            {L" 443 ", L""},
        };
        std::size_t boxes = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(step.port_text.begin(), step.port_text.end()));
            // These sends run on the dialog's thread, inside its modal loop.
            ui.sendMessage(ui.getDlgItem(hwnd, kPortEdit), WM_SETTEXT, 0, reinterpret_cast<LParam>(step.port_text.c_str()));
            if (step.expected_box.empty()) ui.sendMessage(ui.getDlgItem(hwnd, kClipboardCheck), BM_CLICK, 0, 0);
            ui.sendMessage(hwnd, WM_COMMAND, makeWParam(IDOK, BN_CLICKED), ui.getDlgItem(hwnd, IDOK).toLParam());
            if (step.expected_box.empty()) break;
            const auto shown_boxes = ui.messageBoxes().records();
            ASSERT_EQ(shown_boxes.size(), ++boxes);
            EXPECT_EQ(shown_boxes.back().text, step.expected_box);
            EXPECT_EQ(shown_boxes.back().caption, L"Velmar Center");
            EXPECT_EQ(shown_boxes.back().type, MB_ICONEXCLAMATION);
            EXPECT_TRUE(ui.isWindow(hwnd));
            // The control at fault has the focus so the user can correct it.
            EXPECT_EQ(dialog.focus_after_ok, ui.getDlgItem(hwnd, kPortEdit));
        }
    });
    const INT_PTR result = dialog.DoModal();
    user.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.port, 443);
    EXPECT_EQ(dialog.name, L"studio-pc");
    EXPECT_EQ(dialog.clipboard, 0);  // clicked once before the last OK
    EXPECT_EQ(dialog.m_hWnd, Hwnd{});
    EXPECT_EQ(ui_->messageBoxes().records().size(), 3u);
}

TEST_F(DialogTest, CancelKeepsTheMembersAndEscapeCancels) {
    std::promise<Hwnd> shown;
    SettingsDialog watched(&shown);
    auto future = shown.get_future();
    std::thread user([&] {
        const Hwnd hwnd = future.get();
        auto& ui = system();
        const Hwnd edit = ui.getDlgItem(hwnd, kPortEdit);
        ui.postMessage(edit, WM_CHAR, L'9', 0);
        ui.postMessage(edit, WM_CHAR, L'x', 0);  // a number-only edit refuses it
        ui.postMessage(edit, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    EXPECT_EQ(watched.DoModal(), IDCANCEL);
    user.join();
    EXPECT_EQ(watched.port, 20119);
    EXPECT_TRUE(ui_->messageBoxes().records().empty());
}

TEST_F(DialogTest, EnterPressesTheDefaultButton) {
    std::promise<Hwnd> shown;
    SettingsDialog dialog(&shown);
    std::thread user([&] {
        const Hwnd hwnd = shown.get_future().get();
        auto& ui = system();
        const Hwnd edit = ui.getDlgItem(hwnd, kPortEdit);
        ui.sendMessage(edit, WM_SETTEXT, 0, reinterpret_cast<LParam>(L""));
        for (wchar_t c : std::wstring(L"8x08")) ui.postMessage(edit, WM_CHAR, c, 0);
        ui.postMessage(edit, WM_KEYDOWN, VK_RETURN, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    user.join();
    EXPECT_EQ(dialog.port, 808);
}

int g_modeless_deleted = 0;

class ModelessDialog : public SettingsDialog {
public:
    ~ModelessDialog() override { ++g_modeless_deleted; }
    void OnCancel() override { DestroyWindow(); }
    void OnOK() override {
        if (UpdateData(1)) DestroyWindow();
    }

protected:
    void PostNcDestroy() override { delete this; }
};

TEST_F(DialogTest, ModelessDialogTakesItsKeysThroughPreTranslateAndDeletesItself) {
    g_modeless_deleted = 0;
    auto* dialog = new ModelessDialog;
    DialogTemplate visible = settingsTemplate();
    visible.style |= WS_VISIBLE;
    ASSERT_TRUE(dialog->Create(&visible));
    const Hwnd hwnd = dialog->m_hWnd;
    EXPECT_TRUE(ui_->isWindowVisible(hwnd));
    // The focus starts on the first tab stop in template order and Tab moves it on.
    EXPECT_EQ(ui_->getFocus(), ui_->getDlgItem(hwnd, kNameEdit));
    ui_->postMessage(ui_->getDlgItem(hwnd, kNameEdit), WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(app_->PumpPendingMessages());
    EXPECT_EQ(ui_->getFocus(), ui_->getDlgItem(hwnd, kPortEdit));
    EXPECT_EQ(getDlgItemText(hwnd, kPortEdit), L"20119");
    ui_->postMessage(ui_->getDlgItem(hwnd, kNameEdit), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(app_->PumpPendingMessages());
    EXPECT_FALSE(ui_->isWindow(hwnd));
    EXPECT_EQ(g_modeless_deleted, 1);
}

TEST_F(DialogTest, DialogUnitsMapThroughTheFontAtTheDpi) {
    const DialogTemplate about{L"About", WS_POPUP | WS_CAPTION, 0, 0, 0, 255, 116, L"MS Shell Dlg", 8, {}};
    EXPECT_EQ(dialogBaseUnits(about, 96), (Size{6, 13}));
    EXPECT_EQ(dialogBaseUnits(about, 144), (Size{9, 20}));
    EXPECT_EQ(mapDialogRect(Rect{7, 11, 27, 31}, Size{6, 13}), (Rect{11, 18, 41, 50}));
    EXPECT_EQ(AfxFormatString(L"Enter an integer between %1 and %2.", {L"1", L"65535"}),
              L"Enter an integer between 1 and 65535.");
}

TEST_F(DialogTest, DropDownCombosTakeTheHeightOfTheirFieldAndOthersTheirTemplates) {
    const DialogTemplate dialog{
        L"Combos", WS_POPUP | WS_CAPTION, 0, 0, 0, 200, 100, L"MS Shell Dlg", 8,
        {
            DialogItemTemplate{10, L"COMBOBOX", L"", 7, 7, 90, 60, WS_VISIBLE | CBS_DROPDOWNLIST},
            DialogItemTemplate{11, L"ComboBox", L"", 7, 27, 90, 60, WS_VISIBLE | 0x2},  // CBS_DROPDOWN
            DialogItemTemplate{12, L"ComboBox", L"", 7, 47, 90, 40, WS_VISIBLE | 0x1},  // CBS_SIMPLE
            DialogItemTemplate{13, L"EDIT", L"", 100, 7, 90, 60, WS_VISIBLE},
        }};
    initCommonControls();
    const Hwnd hwnd = createDialogIndirect(dialog, {}, nullptr, 0);
    ASSERT_TRUE(hwnd);
    // The field is 12 dialog units of 13 / 8 pixels at 96 DPI, the rest as the template says;
    // each corner is rounded on its own.
    const std::pair<int, int> cases[] = {{10, 20}, {11, 19}, {12, 65}, {13, 98}};
    for (const auto& [id, height] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(system().getWindowRect(system().getDlgItem(hwnd, id)).height(), height);
    }
    system().destroyWindow(hwnd);
}

// A dialog for the exchange table: a name, an unsigned count and a radio group.
const DialogTemplate& exchangeTemplate() {
    static const DialogTemplate dialog{
        L"Exchange", WS_POPUP | WS_CAPTION, 0, 0, 0, 200, 100, L"MS Shell Dlg", 8,
        {
            DialogItemTemplate{10, L"EDIT", L"", 7, 7, 100, 14, WS_VISIBLE | WS_TABSTOP},
            DialogItemTemplate{11, L"EDIT", L"", 7, 27, 100, 14, WS_VISIBLE | WS_TABSTOP},
            DialogItemTemplate{20, L"BUTTON", L"Relative", 7, 47, 80, 10, WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON},
            DialogItemTemplate{21, L"BUTTON", L"Absolute", 7, 57, 80, 10, WS_VISIBLE | BS_AUTORADIOBUTTON},
            DialogItemTemplate{22, L"BUTTON", L"Touch", 7, 67, 80, 10, WS_VISIBLE | BS_AUTORADIOBUTTON},
            DialogItemTemplate{30, L"BUTTON", L"Other group", 7, 77, 80, 10, WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON},
        }};
    return dialog;
}

class ExchangeDialog : public CDialog {
public:
    ExchangeDialog() : CDialog(&exchangeTemplate()) {}
    std::wstring name = L"pc";
    UINT speed = 6;
    int mouse_mode = 1;
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, 10, name);
        DDV_MaxChars(dx, name, 8);
        DDX_Text(dx, 11, speed);
        DDV_MinMaxUInt(dx, speed, 1, 11);
        DDX_Radio(dx, 20, mouse_mode);
    }
};

TEST_F(DialogTest, DataExchangeFailuresShowTheSystemsTextAndStopThePass) {
    ExchangeDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    const Hwnd hwnd = dialog.m_hWnd;
    EXPECT_EQ(isDlgButtonChecked(hwnd, 21), BST_CHECKED);
    EXPECT_EQ(isDlgButtonChecked(hwnd, 20), BST_UNCHECKED);
    struct Case {
        const wchar_t* name;
        const wchar_t* speed;
        const wchar_t* box;  // empty: the pass succeeds
        int focus_id;
    };
    const Case cases[] = {
        {L"far-too-long", L"3", L"Please enter no more than 8 characters.", 10},
        {L"desk", L"-1", L"Please enter a positive integer.", 11},
        {L"desk", L"12", L"Enter an integer between 1 and 11.", 11},
        {L"desk", L"", L"Please enter a positive integer.", 11},
        {L"desk", L"11", L"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << std::string(c.speed, c.speed + std::wcslen(c.speed)));
        ui_->messageBoxes().clear();
        setDlgItemText(hwnd, 10, c.name);
        setDlgItemText(hwnd, 11, c.speed);
        const bool expect_ok = std::wstring(c.box).empty();
        EXPECT_EQ(dialog.UpdateData(1), expect_ok ? 1 : 0);
        const auto boxes = ui_->messageBoxes().records();
        if (expect_ok) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.box);
            EXPECT_EQ(ui_->getFocus(), ui_->getDlgItem(hwnd, c.focus_id));
        }
    }
    EXPECT_EQ(dialog.name, L"desk");
    EXPECT_EQ(dialog.speed, 11u);
    // A click in the group moves the exchanged index; the button of the next group is not part of it.
    ui_->sendMessage(ui_->getDlgItem(hwnd, 22), BM_CLICK, 0, 0);
    ui_->sendMessage(ui_->getDlgItem(hwnd, 30), BM_CLICK, 0, 0);
    ASSERT_TRUE(dialog.UpdateData(1));
    EXPECT_EQ(dialog.mouse_mode, 2);
    dialog.DestroyWindow();
}

}  // namespace
}  // namespace platform::ui
