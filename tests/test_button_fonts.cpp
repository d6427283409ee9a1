// The font every button of the application is drawn with under the application's global style
// sheet, whose QPushButton rule (13 px bold) wins over a size set on a widget's own font.
#include "support/DialogScript.h"
#include "support/EnvOverride.h"
#include "support/StoredSession.h"
#include "ui/app/AppShell.h"
#include "ui/dialogs/BindEmailDialog.h"
#include "ui/dialogs/DeviceDialog.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/PayMethodDialog.h"
#include "ui/dialogs/PayWaitDialog.h"
#include "ui/dialogs/QrPayDialog.h"
#include "ui/dialogs/WelcomeDialog.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/LoginPage.h"
#include "ui/pages/PowerButton.h"
#include "ui/pages/SettingsPage.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/pages/vip/VipPage.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

namespace {

// An empty result means no button carries that text, which lets the caller tell a missing button
// from a wrong font. The font is returned by value, so it stays valid after the widget is gone.
std::optional<QFont> font_of_button(QWidget *parent, const QString &text)
{
    QPushButton *button = DialogScript::button(parent, text);
    if (!button)
        return std::nullopt;
    // A style sheet reaches a widget's font when the widget is polished, which normally happens at
    // its first show. The widgets from build() are never shown, so without this call font() could
    // still report the font from before the style sheet.
    button->ensurePolished();
    return button->font();
}

// The pages and dialogs as the application builds them, by name.
std::unique_ptr<QWidget> build(const QString &scene, StoredSession &store)
{
    SessionManager *session = store.manager();
    if (scene == QLatin1String("settings"))
        return std::make_unique<SettingsPage>(session);
    if (scene == QLatin1String("vip"))
        return std::make_unique<VipPage>(session);
    if (scene == QLatin1String("pay-method"))
        return std::make_unique<PayMethodDialog>();
    if (scene == QLatin1String("pay-wait"))
        return std::make_unique<PayWaitDialog>(QString());
    if (scene == QLatin1String("qr-pay"))
        return std::make_unique<QrPayDialog>(QStringLiteral("weixin://q/1"), QString());
    if (scene == QLatin1String("bind-email"))
        return std::make_unique<BindEmailDialog>(session);
    if (scene == QLatin1String("devices"))
        return std::make_unique<DeviceDialog>(session);
    if (scene == QLatin1String("nodes"))
        return std::make_unique<NodesPage>(session);
    if (scene == QLatin1String("login"))
        return std::make_unique<LoginPage>(session);
    if (scene == QLatin1String("welcome"))
        return std::make_unique<WelcomeDialog>(false);
    return nullptr;
}

// Opens a pop-up that only exists while it runs and reads the button's font inside it.
std::optional<QFont> font_in_popup(const QString &popup, const QString &text, StoredSession &store)
{
    // Stays empty when the popup name matches no branch or the button is not found; the caller's
    // check reports both as a missing button.
    std::optional<QFont> font;
    DialogScript script;
    // The step is queued before the pop-up opens, because the calls below block in the pop-up's
    // own event loop. Capturing by reference works since the step runs while this function is
    // still on the stack.
    script.then([&](QWidget *modal) {
        font = font_of_button(modal, text);
        // Ends the modal loop. Without it the call that opened the pop-up would not return and the
        // test would hang.
        qobject_cast<QDialog *>(modal)->reject();
    });
    QWidget window;
    if (popup == QLatin1String("message")) {
        widgets::show_message(&window, QStringLiteral("提示"), QStringLiteral("text"));
    } else if (popup == QLatin1String("confirm")) {
        widgets::show_confirm(&window, QStringLiteral("下线设备"), QStringLiteral("text"));
    } else if (popup == QLatin1String("membership")) {
        // A power click without membership offers the membership page.
        auto *page = new HomePage(store.manager(), &window);
        // Showing the window lays the page out first, so the click lands on a button with its real
        // geometry. The page is a child of the window and is deleted with it.
        window.show();
        QTest::mouseClick(page->power_button(), Qt::LeftButton);
    }
    return font;
}

} // namespace

class TestButtonFonts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void effective_font_data();
    void effective_font();

private:
    // Held as members, not as locals of initTestCase(), so that the overrides last through all
    // data rows.
    std::unique_ptr<EnvOverride> _offline;
    std::unique_ptr<EnvOverride> _qr_offline;
};

// Runs once before the first row. The sheet is set on the application, not on a widget, so that it
// applies to each page, dialog and pop-up the rows create later.
void TestButtonFonts::initTestCase()
{
    // Built pages may start service calls; they fail at once.
    _offline = std::make_unique<EnvOverride>("TARVELO_BASE_URL", "https://127.0.0.1:1");
    _qr_offline = std::make_unique<EnvOverride>("TARVELO_QR_SERVICE_URL", "https://127.0.0.1:1");
    qApp->setStyleSheet(app::_global_stylesheet());
}

void TestButtonFonts::cleanupTestCase()
{
    qApp->setStyleSheet(QString());
}

// Each row names a scene, a button text and the font expected there. A size other than 13px, or a
// false in the bold column, marks a button whose font does not come from the global QPushButton
// rule alone.
void TestButtonFonts::effective_font_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("size"); // "11pt" or "13px"
    QTest::addColumn<bool>("bold");
    QTest::newRow("settings card: 去充值") << "settings"
                                           << "去充值"
                                           << "11pt" << true;
    QTest::newRow("settings: 切换账号") << "settings"
                                        << "切换账号"
                                        << "13px" << true;
    QTest::newRow("membership: 立即购买") << "vip"
                                          << "立即购买"
                                          << "15pt" << true;
    // The text includes the arrow and both spaces; it is passed to the lookup unchanged, so a
    // change of caption in the page needs the same change here.
    QTest::newRow("membership: 返回") << "vip"
                                      << "←  返回"
                                      << "14px" << true;
    QTest::newRow("pay method: 微信支付") << "pay-method"
                                          << "💚  微信支付"
                                          << "13px" << true;
    QTest::newRow("pay method: 支付宝") << "pay-method"
                                        << "💙  支付宝"
                                        << "13px" << true;
    QTest::newRow("waiting: 已完成支付") << "pay-wait"
                                         << "已完成支付"
                                         << "13px" << true;
    QTest::newRow("waiting: 取消") << "pay-wait"
                                   << "取消"
                                   << "12px" << false;
    QTest::newRow("QR: 我已完成支付") << "qr-pay"
                                      << "我已完成支付"
                                      << "13px" << true;
    // The caption alone does not settle the font: 取消 is 12px and plain in the waiting dialog, 13px
    // and bold here, 13px and plain in the email dialog.
    QTest::newRow("QR: 取消") << "qr-pay"
                              << "取消"
                              << "13px" << true;
    QTest::newRow("bind: 发送") << "bind-email"
                                << "发送"
                                << "13px" << true;
    QTest::newRow("bind: 取消") << "bind-email"
                                << "取消"
                                << "13px" << false;
    QTest::newRow("bind: 确认绑定") << "bind-email"
                                    << "确认绑定"
                                    << "13px" << true;
    QTest::newRow("devices: 下线") << "devices"
                                   << "下线"
                                   << "12px" << true;
    QTest::newRow("devices: 关闭") << "devices"
                                   << "关闭"
                                   << "13px" << true;
    QTest::newRow("nodes: 刷新") << "nodes"
                                 << "刷新"
                                 << "12px" << true;
    QTest::newRow("login: 返回") << "login"
                                 << "◀ 返回"
                                 << "13px" << true;
    QTest::newRow("login: 发送验证码") << "login"
                                       << "发送验证码"
                                       << "12px" << true;
    QTest::newRow("login: 登录") << "login"
                                 << "登录"
                                 << "14px" << true;
    QTest::newRow("login: 以游客模式继续") << "login"
                                           << "以游客模式继续"
                                           << "13px" << false;
    QTest::newRow("welcome: 我知道了") << "welcome"
                                       << "我知道了"
                                       << "13px" << true;
    // From this row on the scenes are pop-ups that build() does not know, so they are opened
    // through font_in_popup().
    QTest::newRow("notice: 确定") << "message"
                                  << "确定"
                                  << "13px" << true;
    QTest::newRow("confirmation: 确认") << "confirm"
                                        << "确认"
                                        << "13px" << true;
    QTest::newRow("confirmation: 取消") << "confirm"
                                        << "取消"
                                        << "13px" << true;
    QTest::newRow("membership offer: 取消") << "membership"
                                            << "取消"
                                            << "13px" << false;
    QTest::newRow("membership offer: 去充值") << "membership"
                                              << "去充值"
                                              << "13px" << true;
}

void TestButtonFonts::effective_font()
{
    QFETCH(QString, scene);
    QFETCH(QString, button);
    QFETCH(QString, size);
    QFETCH(bool, bold);
    // Declared before the widget and therefore destroyed after it, which keeps the session manager
    // alive for as long as the page that was given it.
    StoredSession store;
    Json user{{"username", "guest_1"},
              {"login_device", Json::array({"Desktop_0A1B2C3D4E5F"})},
              {"register_device", json::to_std(store.device_id())}};
    // The membership offer appears on a power click without membership, so that scene keeps an
    // empty store. The others log in before build(), because the pages get the session in their
    // constructors.
    if (scene != QLatin1String("membership"))
        store.login(user);

    std::optional<QFont> font;
    const std::unique_ptr<QWidget> widget = build(scene, store);
    if (widget)
        font = font_of_button(widget.get(), button);
    else
        font = font_in_popup(scene, button, store);

    // Stops here with the caption in the message; the comparisons below would otherwise
    // dereference an empty optional.
    QVERIFY2(font, qPrintable(QStringLiteral("no button \"%1\"").arg(button)));
    // Both units are two letters long, so cutting two characters leaves the number: "13px" becomes
    // 13 and "11pt" becomes 11.
    const int number = size.chopped(2).toInt();
    if (size.endsWith(QLatin1String("pt"))) {
        // QFont holds its size in one unit at a time and reports -1 for the other. A font set to
        // 11pt has pixelSize() -1, so this line proves the unit and the next one the value.
        QCOMPARE(font->pixelSize(), -1);
        QCOMPARE(font->pointSizeF(), qreal(number));
    } else {
        // Also rejects a size given in points: such a font reports -1 here, which equals none of
        // the expected numbers.
        QCOMPARE(font->pixelSize(), number);
    }
    QCOMPARE(font->bold(), bold);
}

// Widgets need a QApplication, which this main creates before the tests run.
QTEST_MAIN(TestButtonFonts)
#include "test_button_fonts.moc"
