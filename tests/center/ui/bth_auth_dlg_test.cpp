#include "center/ui/bth_auth_dlg.hpp"

#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/font.hpp"
#include "platform/ui/wide_text.hpp"
#include "tests/center/ui/pairing_fixture.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace Velmar::Center;
using center_ui_tests::kPairingPhone;
using platform::ui::BM_CLICK;
using platform::ui::IDCANCEL;
using platform::ui::IDOK;

// A passkey dialog answering a request the phone made through a callback registered on the
// engine's stack, as the wizard registers it.
class BthAuthDlgTest : public center_ui_tests::PairingFixture {
protected:
    void SetUp() override {
        PairingFixture::SetUp();
        auto registration = engine_->bluetooth()->registerForAuthentication([this](const platform::BluetoothAuthRequest& r) {
            std::lock_guard lock(mutex_);
            request_ = r;
            return true;
        });
        ASSERT_TRUE(registration);
        registration_ = std::move(*registration);
    }
    // The request as the wizard's callback turns it into the pending response.
    platform::BluetoothAuthResponse awaitRequest() {
        std::optional<platform::BluetoothAuthRequest> request;
        EXPECT_TRUE(tests::eventually([&] {
            std::lock_guard lock(mutex_);
            request = request_;
            return request.has_value();
        }, std::chrono::seconds(30)));
        platform::BluetoothAuthResponse pending;
        if (!request) return pending;
        pending.address = request->address;
        pending.method = request->method;
        if (request->method == 3 || request->method == 4) pending.setNumber(request->number);
        return pending;
    }
    CBthAuthDlg* open(const platform::BluetoothAuthResponse& pending, bool old_device = false) {
        gone_ = false;
        return CBthAuthDlg::Open(*engine_, L"Mina's phone", pending, old_device, nullptr, [this] { gone_ = true; });
    }
    static std::wstring text(CBthAuthDlg* dialog, int id) { return dialog->GetDlgItem(id)->GetWindowText(); }

    std::unique_ptr<platform::BluetoothAuthRegistration> registration_;
    std::mutex mutex_;
    std::optional<platform::BluetoothAuthRequest> request_;
    bool gone_ = false;
};

TEST_F(BthAuthDlgTest, EachMethodAnswersWithItsBytes) {
    struct Case {
        const char* name;
        std::uint32_t method;
        std::uint32_t number;
        const wchar_t* typed;  // nullptr: a method without an edit
        int button;
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // offset, value; every other data byte is 0
    };
    const Case cases[] = {
        {"PIN 1234", 1, 0, L"1234", IDOK, {{12, '1'}, {13, '2'}, {14, '3'}, {15, '4'}, {28, 4}, {44, 0}}},
        {"passkey 000123", 5, 0, L"000123", IDOK, {{12, 123}, {44, 0}}},
        {"comparison refused", 3, 654321, nullptr, IDCANCEL, {{44, 1}}},
        {"comparison accepted", 3, 654321, nullptr, IDOK, {{12, 0xF1}, {13, 0xFB}, {14, 0x09}, {44, 0}}},
        {"shown passkey accepted", 4, 42, nullptr, IDOK, {{12, 42}, {44, 0}}},
        {"empty PIN confirmed by Enter", 1, 0, L"", IDOK, {{44, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        request_.reset();
        auto phone = phoneAsks(c.method, c.number);
        auto* dialog = open(awaitRequest());
        ASSERT_NE(dialog, nullptr);
        if (c.typed != nullptr) {
            dialog->GetDlgItem(IDC_AUTH_CODE)->SetWindowText(c.typed);
            // Enter reaches OnOK even while the button is disabled.
            dialog->SendMessage(platform::ui::WM_COMMAND, static_cast<platform::ui::WParam>(c.button));
        } else {
            dialog->GetDlgItem(c.button)->SendMessage(BM_CLICK);
        }
        EXPECT_TRUE(gone_);
        const auto bytes = bytesOf(phone);
        ASSERT_TRUE(bytes);
        std::array<std::uint8_t, 48> expected{0x06, 0x05, 0x04, 0x03, 0x02, 0xA1, 0, 0, static_cast<std::uint8_t>(c.method)};
        for (const auto& [offset, value] : c.bytes) expected[offset] = value;
        EXPECT_EQ(*bytes, expected);
    }
}

TEST_F(BthAuthDlgTest, ComparisonShowsTheNumberWithYesAndNoAndCodesTakeTheEdit) {
    struct Case {
        std::uint32_t method;
        bool edit_shown;
        const wchar_t* ok_text;
        const wchar_t* cancel_text;
        const wchar_t* number;
        bool ok_enabled;
    };
    const Case cases[] = {{1, true, L"OK", L"Cancel", nullptr, false},
                          {5, true, L"OK", L"Cancel", nullptr, false},
                          {3, false, L"Yes", L"No", L"000042", true},
                          {4, false, L"Yes", L"No", L"000042", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        platform::BluetoothAuthResponse pending;
        pending.address = kPairingPhone;
        pending.method = c.method;
        pending.setNumber(42);
        auto* dialog = open(pending);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->GetWindowText(), L"Bluetooth Pairing Authentication");
        EXPECT_EQ(dialog->GetDlgItem(IDC_AUTH_CODE)->IsWindowVisible() != 0, c.edit_shown);
        EXPECT_EQ(dialog->GetDlgItem(IDC_AUTH_NUMBER)->IsWindowVisible() != 0, !c.edit_shown);
        EXPECT_EQ(text(dialog, IDOK), c.ok_text);
        EXPECT_EQ(text(dialog, IDCANCEL), c.cancel_text);
        EXPECT_EQ(dialog->GetDlgItem(IDOK)->IsWindowEnabled() != 0, c.ok_enabled);
        const auto question = text(dialog, IDC_AUTH_QUESTION);
        EXPECT_EQ(question.find(L"CLIENTDEVICE"), std::wstring::npos);
        EXPECT_EQ(question.rfind(L"Mina's phone is requesting", 0), 0u) << platform::ui::narrow(question);
        if (c.number != nullptr) {
            EXPECT_EQ(text(dialog, IDC_AUTH_NUMBER), c.number);
            const auto font = platform::ui::fontLogFont(
                static_cast<platform::ui::HFont>(dialog->GetDlgItem(IDC_AUTH_NUMBER)->SendMessage(platform::ui::WM_GETFONT)));
            ASSERT_TRUE(font);
            EXPECT_EQ(font->height, -15) << "11 points at 96 DPI";
            EXPECT_EQ(font->weight, platform::ui::FW_SEMIBOLD);
        } else {
            dialog->GetDlgItem(IDC_AUTH_CODE)->SetWindowText(L"7");
            EXPECT_TRUE(dialog->GetDlgItem(IDOK)->IsWindowEnabled());
            dialog->GetDlgItem(IDC_AUTH_CODE)->SetWindowText(L"");
            EXPECT_FALSE(dialog->GetDlgItem(IDOK)->IsWindowEnabled());
        }
        dialog->DestroyWindow();
        EXPECT_TRUE(gone_);
    }
}

TEST_F(BthAuthDlgTest, APasskeyTakesSixDigitsAtMostAndAPinSixteenCharacters) {
    struct Case {
        std::uint32_t method;
        const wchar_t* keys;
        const wchar_t* held;
    };
    const Case cases[] = {{5, L"12a34567890", L"123456"}, {1, L"abcd-1234-EFGH-5678", L"abcd-1234-EFGH-5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        platform::BluetoothAuthResponse pending;
        pending.address = kPairingPhone;
        pending.method = c.method;
        auto* dialog = open(pending);
        ASSERT_NE(dialog, nullptr);
        const auto edit = dialog->GetDlgItem(IDC_AUTH_CODE)->m_hWnd;
        for (const wchar_t* key = c.keys; *key != 0; ++key)
            platform::ui::system().sendMessage(edit, platform::ui::WM_CHAR, static_cast<platform::ui::WParam>(*key), 0);
        EXPECT_EQ(text(dialog, IDC_AUTH_CODE), c.held);
        dialog->DestroyWindow();
    }
    EXPECT_EQ(ParsePasskey(L"000123"), 123u);
    for (const wchar_t* bad : {L"", L"1234567", L"12a"}) EXPECT_FALSE(ParsePasskey(bad));
}

TEST_F(BthAuthDlgTest, ADialogDestroyedBeforeAnAnswerSendsNothing) {
    auto phone = phoneAsks(3, 111111);
    auto* dialog = open(awaitRequest());
    ASSERT_NE(dialog, nullptr);
    dialog->DestroyWindow();
    EXPECT_TRUE(gone_);
    drainDialogJobs();
    // Still waiting: the answer the phone reads is the test's own.
    platform::BluetoothAuthResponse marker;
    marker.address = kPairingPhone;
    marker.method = 3;
    marker.setNumber(777);
    ASSERT_TRUE(engine_->bluetooth()->sendAuthenticationResponse(marker));
    auto answer = phone.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->number(), 777u);
}

TEST_F(BthAuthDlgTest, TheOldDeviceConnectionIsOpenedOncePerDialog) {
    center_ui_tests::OldDeviceChannel channel(root_);
    platform::BluetoothAuthResponse pending;
    pending.address = kPairingPhone;
    pending.method = 3;
    auto* dialog = open(pending, true);
    ASSERT_NE(dialog, nullptr);
    dialog->OpenRfcommConnection();
    dialog->OpenRfcommConnection();
    drainDialogJobs();
    ASSERT_TRUE(channel.connected());
    dialog->DestroyWindow();
    drainDialogJobs();
    EXPECT_EQ(channel.count(), 1);
    ASSERT_TRUE(channel.lastFrom());
    EXPECT_EQ(channel.lastFrom()->address, center_tests::kRadio);
}

}  // namespace
