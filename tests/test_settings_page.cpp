#include "support/DialogScript.h"
#include "support/EventWait.h"
#include "support/StoredSession.h"
#include "support/StyleProbe.h"
#include "support/TextInk.h"
#include "tunnel/config/RoutingModeSetting.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/geo/GeoFormat.h"
#include "ui/dialogs/BindEmailDialog.h"
#include "ui/dialogs/DeviceDialog.h"
#include "ui/pages/ConnectionGroup.h"
#include "ui/pages/MenuRow.h"
#include "ui/pages/SettingsPage.h"
#include "ui/pages/vip/VipCard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// Where the account was first registered, compared with the computer running the test. This
// decides whether the device row is shown.
enum class Registered
{
    Here,
    Elsewhere,
    Nowhere
};

// The T and Z in the pattern are plain text; the Z is correct because the time is taken in UTC.
// Negative hours give an expired membership.
std::string utc_in_hours(int hours)
{
    return QDateTime::currentDateTimeUtc()
        .addSecs(hours * 3600)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))
        .toStdString();
}

// A user object as the service sends it; `vip_hours` 0 means never a member.
Json user_object(const QString &device_id, const QString &email, Registered registered,
                 int vip_hours)
{
    // `vip_timer` and `register_device` are left out altogether when they do not apply, while a
    // missing e-mail is sent as null. `is_bind` follows from the e-mail, so the two cannot
    // contradict each other.
    Json user{{"uuid", "u-42"}, {"username", "guest_1"}};
    user["email"] = email.isEmpty() ? Json(nullptr) : Json(json::to_std(email));
    if (vip_hours != 0)
        user["vip_timer"] = utc_in_hours(vip_hours);
    user["is_bind"] = !email.isEmpty();
    user["login_device"] = Json::array({json::to_std(device_id)});
    if (registered == Registered::Here)
        user["register_device"] = json::to_std(device_id);
    else if (registered == Registered::Elsewhere)
        user["register_device"] = "Desktop_0A1B2C3D4E5F";
    return user;
}

// With no e-mail and this computer as the registering one, both account rows are visible; the
// dialog test needs that to be able to press either of them.
Json guest_here(const StoredSession &store)
{
    return user_object(store.device_id(), QString(), Registered::Here, 72);
}

// The longest address mail allows: a local part of 64 characters and 254 in all. Masked, it
// keeps its whole domain.
QString longest_email()
{
    const QString domain = QString(63, QLatin1Char('a')) + QLatin1Char('.') +
                           QString(63, QLatin1Char('b')) + QLatin1Char('.') +
                           QString(57, QLatin1Char('c')) + QStringLiteral(".com");
    return QString(64, QLatin1Char('x')) + QLatin1Char('@') + domain;
}

// Where the application keeps its preferences, as QSettings finds them under its identity.
QString settings_file()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvelo"));
    return QSettings().fileName();
}

QString read_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

Q_DECLARE_METATYPE(Registered)
Q_DECLARE_METATYPE(RoutingMode)

class TestSettingsPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void card_reads_loading_before_first_refresh();
    void refresh_shows_session_state();
    void refresh_shows_session_state_data();
    void refresh_without_session_keeps_rows();
    void long_names_end_with_an_ellipsis_data();
    void long_names_end_with_an_ellipsis();
    void hidden_account_rows_leave_an_empty_strip();
    void card_and_switch_button_emit_signals();
    void rows_react_to_left_press_only();
    void closing_a_dialog_refreshes_only_after_the_device_list();
    void closing_a_dialog_refreshes_only_after_the_device_list_data();
    void about_box_names_product_and_version();
    void mode_row_keeps_the_chosen_mode();
    void unusable_store_or_data_shows_the_default_data();
    void unusable_store_or_data_shows_the_default();
};

// The session is already there when the page is built, and still the card shows placeholders: the
// constructor does not read it into the labels.
void TestSettingsPage::card_reads_loading_before_first_refresh()
{
    StoredSession store;
    store.login(guest_here(store));
    SettingsPage page(store.manager());
    QCOMPARE(page.vip_card()->name_label()->text(), QStringLiteral("加载中..."));
    QCOMPARE(page.vip_card()->vip_label()->text(), QStringLiteral("--"));
    // The page is never shown in this test, so isVisible would be false for every child. isHidden
    // reports whether the row itself was hidden.
    QVERIFY(!page.bind_email_row()->isHidden());
    QVERIFY(!page.device_row()->isHidden());
}

// The bind row depends on whether an e-mail is bound, the device row on whether this computer
// registered the account; the four rows cover all combinations. The gold colour #E8A020 goes with
// a valid membership, #7A5C30 with an expired one or none.
void TestSettingsPage::refresh_shows_session_state_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<Registered>("registered");
    QTest::addColumn<int>("vip_hours");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("vip_prefix");
    QTest::addColumn<QString>("vip_colour");
    QTest::addColumn<bool>("bind_row");
    QTest::addColumn<bool>("device_row");

    // The text is compared by its beginning because the end date moves with the day the test runs
    // on.
    QTest::newRow("guest on the registering device, valid membership")
        << QString() << Registered::Here << 72 << "ID: guest_1"
        << "有效期至："
        << "#E8A020" << true << true;
    // 49 hours are two full days and one hour, and whole days are counted, hence 2.
    QTest::newRow("bound e-mail on another device, expired membership")
        << "ab@example.com" << Registered::Elsewhere << -49 << "ab****@example.com"
        << "已过期 2 天"
        << "#7A5C30" << false << false;
    QTest::newRow("bound e-mail on the registering device")
        << "someone@example.com" << Registered::Here << 0 << "som***@example.com"
        << "未开通会员"
        << "#7A5C30" << false << true;
    QTest::newRow("no register_device: device row hidden")
        << QString() << Registered::Nowhere << 0 << "ID: guest_1"
        << "未开通会员"
        << "#7A5C30" << true << false;
}

void TestSettingsPage::refresh_shows_session_state()
{
    QFETCH(QString, email);
    QFETCH(Registered, registered);
    QFETCH(int, vip_hours);

    StoredSession store;
    store.login(user_object(store.device_id(), email, registered, vip_hours));
    SettingsPage page(store.manager());
    page.refresh_ui();

    QLabel *vip = page.vip_card()->vip_label();
    // QTEST compares the value with the named column of the current row, so that column needs no
    // QFETCH.
    QTEST(page.vip_card()->name_label()->text(), "name");
    QFETCH(QString, vip_prefix);
    QVERIFY2(vip->text().startsWith(vip_prefix), qPrintable(vip->text()));
    QTEST(testenv::text_colour(vip), "vip_colour");
    QTEST(!page.bind_email_row()->isHidden(), "bind_row");
    QTEST(!page.device_row()->isHidden(), "device_row");
}

// The user is chosen so that the first refresh hides both rows. After the logout they must stay
// hidden, while the name, the membership text and its colour all go back to the logged-out state.
void TestSettingsPage::refresh_without_session_keeps_rows()
{
    StoredSession store;
    store.login(user_object(store.device_id(), "ab@example.com", Registered::Elsewhere, 72));
    SettingsPage page(store.manager());
    page.refresh_ui();
    // Confirms the gold colour first, so that the brown one after the logout is known to be a
    // change.
    QCOMPARE(testenv::text_colour(page.vip_card()->vip_label()), QStringLiteral("#E8A020"));

    store.manager()->clear();
    page.refresh_ui();
    QCOMPARE(page.vip_card()->name_label()->text(), QStringLiteral("未登录"));
    QCOMPARE(page.vip_card()->vip_label()->text(), QStringLiteral("--"));
    QCOMPARE(testenv::text_colour(page.vip_card()->vip_label()), QStringLiteral("#7A5C30"));
    QVERIFY(page.bind_email_row()->isHidden());
    QVERIFY(page.device_row()->isHidden());
}

// The expected name is the full masked text, which the label keeps even when it has no room to
// paint it. The longest address has 64 characters before the @, so mid(64) starts at the @ and
// keeps the whole domain.
void TestSettingsPage::long_names_end_with_an_ellipsis_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("elided");
    QTest::newRow("guest") << QString() << "ID: guest_1" << false;
    QTest::newRow("bound@example.com") << "bound@example.com"
                                       << "bou***@example.com" << true;
    QTest::newRow("longest address")
        << longest_email() << "xxx***" + longest_email().mid(64) << true;
}

// Separates the text a label holds from the text it paints. Shortening may affect the painted text
// alone, and must cut the end off without altering what stands before the ellipsis.
void TestSettingsPage::long_names_end_with_an_ellipsis()
{
    QFETCH(QString, email);
    QFETCH(QString, name);
    QFETCH(bool, elided);
    StoredSession store;
    store.login(user_object(store.device_id(), email, Registered::Here, 72));
    SettingsPage page(store.manager());
    // Elision depends on the real width, so the page gets a fixed size and has to be on screen
    // before anything is measured.
    page.resize(300, 504);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.refresh_ui();
    VipCard *card = page.vip_card();
    FitLabel *label = card->name_label();
    testenv::lay_out_now(label);

    QCOMPARE(label->text(), name);
    const QString shown = label->shown_text();
    // 0x2026 is the single ellipsis character, so chopped(1) below removes all of it and leaves
    // what must be the start of the full name.
    QCOMPARE(shown.endsWith(QChar(0x2026)), elided);
    if (elided)
        QVERIFY2(name.startsWith(shown.chopped(1)), qPrintable(shown));
    else
        QCOMPARE(shown, name);
    // At its own size, inside its room and clear of the button, with no glyph cut in half.
    QCOMPARE(label->fitted_font().pointSize(), 13);
    QVERIFY(QFontMetrics(label->fitted_font()).horizontalAdvance(shown) <=
            label->contentsRect().width());
    QVERIFY(label->geometry().right() < card->renew_button()->geometry().left());
    // The width check trusts the font's measurements. This one looks at what was painted, since a
    // glyph can reach beyond its measured advance.
    QVERIFY2(!testenv::ink_at_right_edge(card, label), qPrintable(shown));
}

// With both rows hidden, their frame stays as a strip 8 px high and keeps its graphics effect,
// rather than disappearing along with them.
void TestSettingsPage::hidden_account_rows_leave_an_empty_strip()
{
    StoredSession store;
    store.login(user_object(store.device_id(), "ab@example.com", Registered::Elsewhere, 0));
    SettingsPage page(store.manager());
    page.resize(300, 504);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.refresh_ui();
    QWidget *group = page.bind_email_row()->parentWidget();
    // A deadline far beyond any layout pass, only so that a fault fails with a message.
    const bool shrunk = QTest::qWaitFor([group] { return group->height() == 8; }, 30000);
    QVERIFY2(shrunk, qPrintable(QStringLiteral("the group of hidden rows stayed %1 px high, not 8")
                                    .arg(group->height())));
    QVERIFY(group->isVisible());
    QVERIFY(group->graphicsEffect());
}

// No user is logged in here, so both buttons must work without a session. Both counts are checked
// after each click to show that a button does not set off the other one's signal.
void TestSettingsPage::card_and_switch_button_emit_signals()
{
    StoredSession store;
    SettingsPage page(store.manager());
    QSignalSpy open_vip(&page, &SettingsPage::open_vip);
    QSignalSpy switch_account(&page, &SettingsPage::switch_account);

    QTest::mouseClick(page.vip_card()->renew_button(), Qt::LeftButton);
    QCOMPARE(open_vip.count(), 1);
    QCOMPARE(switch_account.count(), 0);

    auto *switch_button = page.findChild<QPushButton *>(QStringLiteral("switchAccountButton"));
    QCOMPARE(switch_button->text(), QStringLiteral("切换账号"));
    QTest::mouseClick(switch_button, Qt::LeftButton);
    QCOMPARE(switch_account.count(), 1);
    QCOMPARE(open_vip.count(), 1);
}

// A row acts on the press and not on a full click, which is why the dialog tests below use
// mousePress to open things.
void TestSettingsPage::rows_react_to_left_press_only()
{
    MenuRow row(QStringLiteral("ℹ"), QStringLiteral("关于"));
    QSignalSpy clicked(&row, &MenuRow::clicked);
    QTest::mousePress(&row, Qt::RightButton);
    QTest::mousePress(&row, Qt::MiddleButton);
    QCOMPARE(clicked.count(), 0);
    QTest::mousePress(&row, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1); // on the press, before any release
    QTest::mouseRelease(&row, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QVERIFY2(!row.findChild<QLabel *>(QStringLiteral("menuSubtitle")),
             "a row without a subtitle shows none");
}

void TestSettingsPage::closing_a_dialog_refreshes_only_after_the_device_list_data()
{
    QTest::addColumn<bool>("device_row");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("by_button");
    QTest::addColumn<QString>("name_after");
    // Binding refreshes the page itself; closing without binding leaves it as it was.
    QTest::newRow("bind e-mail: 取消") << false << "cancelButton" << true << "ID: guest_1";
    QTest::newRow("bind e-mail: window closed")
        << false << "cancelButton" << false << "ID: guest_1";
    QTest::newRow("devices: 关闭") << true << "closeButton" << true << "ID: renamed";
    QTest::newRow("devices: window closed") << true << "closeButton" << false << "ID: renamed";
}

// The session is renamed behind the page's back, so the name on the card tells afterwards whether
// closing the dialog caused a refresh: "guest_1" means no, "renamed" means yes.
void TestSettingsPage::closing_a_dialog_refreshes_only_after_the_device_list()
{
    QFETCH(bool, device_row);
    QFETCH(QString, button);
    QFETCH(bool, by_button);
    QFETCH(QString, name_after);
    StoredSession store;
    store.login(guest_here(store));
    SettingsPage page(store.manager());
    // Brings the old name onto the card; without this it would still show the loading text, and
    // the rows that expect no refresh would fail.
    page.refresh_ui();
    store.manager()->change_session(
        [](UserSession &session) { session.username = QStringLiteral("renamed"); });

    const char *const dialog_class = device_row ? "DeviceDialog" : "BindEmailDialog";
    DialogScript script;
    // Has to be queued before the press, because the dialog is handled while the press is still
    // being processed: script.done() is checked directly after it.
    script.then([dialog_class, button, by_button](QWidget *modal) {
        QVERIFY(modal->inherits(dialog_class));
        if (by_button)
            QTest::mouseClick(modal->findChild<QPushButton *>(button), Qt::LeftButton);
        else
            modal->close();
    });
    QTest::mousePress(device_row ? page.device_row() : page.bind_email_row(), Qt::LeftButton);
    QVERIFY2(script.done(), qPrintable(QStringLiteral("no %1 opened").arg(dialog_class)));

    QCOMPARE(page.vip_card()->name_label()->text(), name_after);
    // Objects released with deleteLater wait for the event loop, which this test does not return
    // to, so their deletion is carried out here before looking for leftovers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(page.findChildren<BindEmailDialog *>().isEmpty() &&
                 page.findChildren<DeviceDialog *>().isEmpty(),
             "a closed idle dialog is freed");
}

void TestSettingsPage::about_box_names_product_and_version()
{
    StoredSession store;
    SettingsPage page(store.manager());
    QString title;
    QStringList lines;
    DialogScript script;
    script.then([&](QWidget *modal) {
        title = modal->windowTitle();
        for (QLabel *label : modal->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                lines = label->text().split(QLatin1Char('\n'));
        }
        QTest::mouseClick(modal->findChild<QPushButton *>(), Qt::LeftButton);
    });
    QTest::mousePress(page.findChild<MenuRow *>(QStringLiteral("aboutRow")), Qt::LeftButton);

    QCOMPARE(title, QStringLiteral("关于塔维洛"));
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines.mid(0, 4),
             QStringList({QStringLiteral("塔维洛  版本 1.0.0"), QString(),
                          QStringLiteral("安全 · 快速 · 稳定的 VPN 服务"), QString()}));
    QVERIFY2(lines.at(4).contains(QStringLiteral("塔维洛")), qPrintable(lines.at(4)));
    // The mainland address data's source, and the acknowledgement its licence asks for.
    QCOMPARE(lines.at(5), QString());
    QVERIFY2(lines.at(6).contains(QStringLiteral("geoip-database")), qPrintable(lines.at(6)));
    QCOMPARE(lines.at(7), QStringLiteral("This product includes GeoLite data created by MaxMind, "
                                         "available from http://maxmind.com/"));
}

void TestSettingsPage::mode_row_keeps_the_chosen_mode()
{
    StoredSession store;
    const QString kept = settings_file();
    QFile::remove(kept);
    SettingsPage page(store.manager());
    page.refresh_ui();
    MenuRow *row = page.findChild<MenuRow *>(QStringLiteral("routingModeRow"));
    QVERIFY(row);
    QCOMPARE(row->parentWidget(), page.connection_group());
    QCOMPARE(page.connection_group()->accessibleName(), QStringLiteral("连接"));
    QCOMPARE(row->subtitle(), QStringLiteral("绕过大陆 · 国内网站直连"));
    qRegisterMetaType<RoutingMode>();
    QSignalSpy changed(&page, &SettingsPage::routing_mode_changed);

    {
        // Cancelled: nothing changes.
        DialogScript cancel;
        cancel.then([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Escape); });
        QTest::mousePress(row, Qt::LeftButton);
        QVERIFY(cancel.done());
    }
    QVERIFY(changed.isEmpty());
    QVERIFY(!QFile::exists(kept));

    DialogScript choose;
    choose.then([](QWidget *modal) {
        auto *global = modal->findChild<QPushButton *>(QStringLiteral("mode-global"));
        auto *bypass = modal->findChild<QPushButton *>(QStringLiteral("mode-bypass-mainland"));
        QVERIFY(global && bypass);
        // The mode in use is marked, for the eye and for a screen reader.
        QVERIFY(bypass->text().contains(QStringLiteral("✓")) && !global->text().contains("✓"));
        QVERIFY(bypass->accessibleDescription().endsWith(QStringLiteral("（当前）")));
        QTest::mouseClick(global, Qt::LeftButton);
    });
    QTest::mousePress(row, Qt::LeftButton);
    QVERIFY(choose.done());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().value<RoutingMode>(), RoutingMode::Global);
    QCOMPARE(row->subtitle(), QStringLiteral("全局 · 全部流量经节点"));
    QVERIFY2(read_text(kept).contains("routing=global"), qPrintable(read_text(kept)));

    // Kept across starts.
    SettingsPage next(store.manager());
    next.refresh_ui();
    QCOMPARE(next.connection_group()->routing_mode(), RoutingMode::Global);
    QCOMPARE(routing_setting::load(), RoutingMode::Global);
}

void TestSettingsPage::unusable_store_or_data_shows_the_default_data()
{
    QTest::addColumn<QString>("store"); // what the settings file holds; "<folder>": a folder
    QTest::addColumn<bool>("without_mainland"); // a pair in the data folder without "CN"
    QTest::addColumn<QString>("subtitle");
    QTest::newRow("an unknown mode") << "[connection]\nrouting=split\n"
                                     << false << QStringLiteral("绕过大陆 · 国内网站直连");
    QTest::newRow("a store that cannot be read")
        << "<folder>" << false << QStringLiteral("绕过大陆 · 国内网站直连");
    QTest::newRow("no mainland address data")
        << "" << true << QStringLiteral("绕过大陆 · 缺少大陆地址数据");
    QTest::newRow("全局 needs no address data") << "[connection]\nrouting=global\n"
                                                << true << QStringLiteral("全局 · 全部流量经节点");
}

void TestSettingsPage::unusable_store_or_data_shows_the_default()
{
    QFETCH(QString, store);
    QFETCH(bool, without_mainland);
    QFETCH(QString, subtitle);
    const QString kept = settings_file();
    QFile::remove(kept);
    QDir(kept).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(kept).path()));
    if (store == "<folder>") {
        QVERIFY(QDir().mkpath(kept));
    } else if (!store.isEmpty()) {
        QFile file(kept);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(store.toUtf8());
    }
    const QString data = xray::xray_data_dir();
    QDir(data).removeRecursively();
    if (without_mainland) {
        QVERIFY(QDir().mkpath(data));
        write_bytes(data + "/geoip.dat",
                    geo::encode_geoip_list({{"PRIVATE", {*geo::parse_cidr("10.0.0.0/8")}}}));
        write_bytes(data + "/geosite.dat", geo::encode_geosite_list({{"CN", {}}}));
    }

    StoredSession session_store;
    SettingsPage page(session_store.manager());
    page.refresh_ui();
    QCOMPARE(page.connection_group()->mode_row()->subtitle(), subtitle);
    QDir(kept).removeRecursively();
    QFile::remove(kept);
    QDir(data).removeRecursively();
}

QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
