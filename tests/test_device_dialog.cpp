/*
 * Drives the device dialog against a scripted account service and checks what it lists, what it
 * sends and what it leaves in the stored session. A test logs in with chosen device ids, opens the
 * dialog and clicks a kick button; the click opens a modal box, so the handlers that answer it are
 * queued in a DialogScript beforehand. They copy what they saw into plain structs, which the test
 * compares once the pop-ups are gone. The service is shared by the whole run, while the store and
 * the host window are made anew for each test.
 */
#include "support/AnswerGate.h"
#include "support/DialogScript.h"
#include "support/EventWait.h"
#include "support/ScriptedAccountService.h"
#include "support/StoredSession.h"
#include "ui/dialogs/DeviceDialog.h"

#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

constexpr char LIFT_PATH[] = "/bound/lift";
// Sixteen hexadecimal digits, the shape that the cards shorten to "Android-" and the first four
// digits.
const QString ANDROID_ID = QStringLiteral("9f86d081884c7d65");
// Two characters over the 36 that a card shows whole, so its card shows 34 of them and an
// ellipsis.
const QString IOS_ID = QStringLiteral("iPhone-3F2A9C4E-7B1D-4E8A-9C3F-2D5E6A7"); // 38 characters

// Gives the ids in the order in which findChildren meets the cards, so comparing the result with a
// list checks the order of the cards as well as their presence.
QStringList card_ids(QWidget *dialog)
{
    QStringList ids;
    for (QWidget *card : dialog->findChildren<QWidget *>(QStringLiteral("deviceCard")))
        ids << card->property("device_id").toString();
    return ids;
}

// Null when no card carries the id. The id is read from the card's property, not from its label,
// because the label may be shortened.
QWidget *card_of(QWidget *dialog, const QString &device_id)
{
    for (QWidget *card : dialog->findChildren<QWidget *>(QStringLiteral("deviceCard"))) {
        if (card->property("device_id").toString() == device_id)
            return card;
    }
    return nullptr;
}

// The id as the card shows it, without the invisible break opportunities.
QString shown_name(QWidget *card)
{
    return card->findChild<QLabel *>(QStringLiteral("deviceName"))->text().remove(QChar(0x200B));
}

// Null both when the id has no card and when its card has no such button; the second is what the
// card of this very device must give.
QPushButton *kick_button(QWidget *dialog, const QString &device_id)
{
    QWidget *card = card_of(dialog, device_id);
    return card ? card->findChild<QPushButton *>(QStringLiteral("kickButton")) : nullptr;
}

// Takes the first label that has text. Labels that show a picture or nothing report an empty text
// and are passed over, so the icon of a message box is not mistaken for its message.
QString label_text(QWidget *dialog)
{
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            return label->text();
    }
    return QString();
}

// Reads the ids from the stored file rather than from the session in memory, so a change that was
// made but not saved shows up as a difference.
QStringList stored_devices(const StoredSession &store)
{
    QStringList ids;
    // The local keeps the parsed file alive during the loop, since at() hands out a reference into
    // it.
    const Json file = store.file();
    for (const Json &id : file.at("login_devices"))
        ids << json::to_qstring(id.get<std::string>());
    return ids;
}

// Answers the kick confirmation and records its title and text.
struct ConfirmAnswer
{
    bool seen = false;
    QString title;
    QString text;
};

// Queues the handler for the confirmation. It has to be queued before the click on a kick button:
// the box is modal, and the click returns once the box has been answered. The struct is filled
// through a pointer and must therefore outlive the script's use of it.
void answer_confirm(DialogScript &script, ConfirmAnswer *answer, bool yes)
{
    script.then([answer, yes](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        // Inside the lambda a failed check leaves just the lambda, so `seen` stays false and the
        // test's own check of it fails too.
        QVERIFY2(box, modal->metaObject()->className());
        answer->seen = true;
        answer->title = box->windowTitle();
        answer->text = box->text();
        QTest::mouseClick(box->button(yes ? QMessageBox::Yes : QMessageBox::No), Qt::LeftButton);
    });
}

// What the self-closing notice looked like, closed by its own timer.
struct NoticeSeen
{
    bool seen = false;
    QString text;
    // Kept to compare identity; it is not dereferenced after the notice has closed.
    QWidget *owner = nullptr;
    int interval = 0;
    bool single_shot = false;
    bool running = false;
};

// `while_open`, when given, runs first while the pop-up is still open.
using WhileOpen = std::function<void()>;

// Queues the handler for the success notice. It records text, owner and timer settings while the
// notice exists, then makes it close through its timer, so the test proves that the timer is what
// closes it.
void close_notice_by_its_timer(DialogScript &script, NoticeSeen *seen,
                               WhileOpen while_open = nullptr)
{
    script.then([seen, while_open](QWidget *notice) {
        QCOMPARE(notice->objectName(), QStringLiteral("kickNotice"));
        if (while_open)
            while_open();
        // Set after `while_open` has returned, so a test that waits for `seen` does not go on
        // while that callback is still running.
        seen->seen = true;
        seen->text = label_text(notice);
        seen->owner = notice->parentWidget();
        auto *timer = notice->findChild<QTimer *>(QStringLiteral("autoCloseTimer"));
        seen->interval = timer->interval();
        seen->single_shot = timer->isSingleShot();
        seen->running = timer->isActive();
        // Raises the timer's signal at once, which spares each test the real interval of 1000 ms;
        // the interval itself is checked from the value recorded above.
        QMetaObject::invokeMethod(timer, "timeout");
    });
}

// What a message box that waits for a click looked like, as NoticeSeen is for the notice that
// closes itself.
struct MessageSeen
{
    bool seen = false;
    QString title;
    QString text;
    QWidget *owner = nullptr;
};

// Queues the handler for a failure message. All is read before the click, because the click closes
// the message; the button is the first one found, which suffices for a message with a single
// button.
void acknowledge_message(DialogScript &script, MessageSeen *seen, WhileOpen while_open = nullptr)
{
    script.then([seen, while_open](QWidget *message) {
        if (while_open)
            while_open();
        seen->seen = true;
        seen->title = message->windowTitle();
        seen->text = label_text(message);
        seen->owner = message->parentWidget();
        QTest::mouseClick(message->findChild<QPushButton *>(), Qt::LeftButton);
    });
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, each between init() and
// cleanup(); a slot whose name ends in _data supplies the rows for the slot named before the
// suffix.
class TestDeviceDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void formats_ids_for_cards();
    void formats_ids_for_cards_data();
    void formats_ids_for_confirmation();
    void formats_ids_for_confirmation_data();
    void lists_stored_devices();
    void lists_stored_devices_data();
    void list_shows_the_dialog_style_behind_its_cards();
    void without_session_shows_nothing();
    void declining_sends_nothing();
    void successful_kick_removes_card_and_shows_notice();
    void failed_kick_keeps_card();
    void kick_ending_after_close_still_reports();
    void kick_ending_after_close_still_reports_data();
    void kick_of_a_logged_out_account_only_reports_success();

private:
    // Needs the store that init() makes, and must come before the dialog is built for its devices
    // to be listed.
    void login_with(const QStringList &devices);
    std::unique_ptr<DeviceDialog> shown_dialog();

    // Lives for the whole run and is reset before each test.
    std::unique_ptr<ScriptedAccountService> _service;
    std::unique_ptr<StoredSession> _store;
    // Parent of the dialogs, and the owner expected for pop-ups that appear after a dialog was
    // closed.
    std::unique_ptr<QWidget> _host;
};

void TestDeviceDialog::initTestCase()
{
    _service = std::make_unique<ScriptedAccountService>();
}

void TestDeviceDialog::init()
{
    // Wipes what the previous test scripted and sent; declining_sends_nothing relies on starting
    // with an empty request log.
    _service->reset();
    _store = std::make_unique<StoredSession>();
    _host = std::make_unique<QWidget>();
    _host->resize(300, 560);
    _host->show();
}

void TestDeviceDialog::cleanup()
{
    // The host goes first: a dialog left over from a failed test is its child and is deleted with
    // it, while the session manager that the dialog was given still exists.
    _host.reset();
    _store.reset();
}

void TestDeviceDialog::cleanupTestCase()
{
    _service.reset();
}

void TestDeviceDialog::login_with(const QStringList &devices)
{
    // Made an array explicitly, since a default Json is null and an empty device list would
    // otherwise be sent as null instead of [].
    Json list = Json::array();
    for (const QString &id : devices)
        list.push_back(json::to_std(id));
    // This device is entered as the registering one, whether or not it appears in the list.
    _store->login(Json{{"uuid", "u-9"},
                       {"username", "owner"},
                       {"login_device", list},
                       {"register_device", json::to_std(_store->device_id())}});
}

// The dialog has both a parent and a unique_ptr. That does not delete it twice: the pointer goes
// at the end of the test, before cleanup(), and a destroyed child takes itself off its parent.
std::unique_ptr<DeviceDialog> TestDeviceDialog::shown_dialog()
{
    auto dialog = std::make_unique<DeviceDialog>(_store->manager(), _host.get());
    dialog->show();
    return dialog;
}

void TestDeviceDialog::formats_ids_for_cards_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("shown");
    QTest::newRow("16 lower-case hex") << ANDROID_ID << "Android-9f86";
    // The test for hexadecimal digits ignores case, and the four digits shown keep the case they
    // came in.
    QTest::newRow("16 mixed-case hex") << "ABCdef0123456789"
                                       << "Android-ABCd";
    QTest::newRow("16 with a non-hex") << "9f86d081884c7d6g"
                                       << "9f86d081884c7d6g";
    // One digit short of sixteen, so it is no Android id and is shown as it stands.
    QTest::newRow("15 hex") << "9f86d081884c7d6"
                            << "9f86d081884c7d6";
    QTest::newRow("desktop id") << "Desktop_0A1B2C3D4E5F"
                                << "Desktop_0A1B2C3D4E5F";
    QTest::newRow("36 characters whole") << QString(36, QLatin1Char('x')) << QString(36, 'x');
    // The limit is 36, but a longer id keeps 34 characters: 37 becomes 34 plus the ellipsis, 35 in
    // all.
    QTest::newRow("37 characters cut")
        << QString(37, QLatin1Char('x')) << QString(34, QLatin1Char('x')) + QChar(0x2026);
    // Each of these symbols takes two UTF-16 units, so 37 of them are 74 units. The result keeps
    // 34 whole symbols, 68 units, and no pair is cut in half.
    QTest::newRow("cut counts characters, not UTF-16 units")
        << QStringLiteral("📱").repeated(37) << QStringLiteral("📱").repeated(34) + QChar(0x2026);
}

void TestDeviceDialog::formats_ids_for_cards()
{
    QFETCH(QString, id);
    QTEST(DeviceDialog::_fmt_device_id(id), "shown");
}

void TestDeviceDialog::formats_ids_for_confirmation_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("shown");
    QTest::newRow("32 characters whole") << QString(32, QLatin1Char('y')) << QString(32, 'y');
    // The confirmation has tighter limits than the card: 32 characters fit, and 33 become 30 plus
    // the ellipsis.
    QTest::newRow("33 characters cut")
        << QString(33, QLatin1Char('y')) << QString(30, QLatin1Char('y')) + QChar(0x2026);
    // The question shows the full id, without the short "Android-" form, so that the user can tell
    // apart two devices whose cards look alike.
    QTest::newRow("android id unchanged") << ANDROID_ID << ANDROID_ID;
}

void TestDeviceDialog::formats_ids_for_confirmation()
{
    QFETCH(QString, id);
    QTEST(DeviceDialog::_fmt_confirm_id(id), "shown");
}

void TestDeviceDialog::lists_stored_devices_data()
{
    QTest::addColumn<QStringList>("others");
    QTest::addColumn<bool>("include_this_device");
    QTest::newRow("empty list") << QStringList() << false;
    QTest::newRow("this device and two others") << QStringList{ANDROID_ID, IOS_ID} << true;
    // The stored list need not hold this device; then no card has the badge and each card can be
    // kicked.
    QTest::newRow("this device missing") << QStringList{ANDROID_ID, IOS_ID} << false;
}

void TestDeviceDialog::lists_stored_devices()
{
    QFETCH(QStringList, others);
    QFETCH(bool, include_this_device);
    QStringList devices = others;
    if (include_this_device)
        devices.prepend(_store->device_id());
    login_with(devices);
    const auto dialog = shown_dialog();

    QCOMPARE(card_ids(dialog.get()), devices);
    auto *empty = dialog->findChild<QLabel *>(QStringLiteral("emptyLabel"));
    // The placeholder exists exactly when the list is empty, so it must be absent, not merely
    // hidden, beside cards.
    QCOMPARE(empty != nullptr, devices.isEmpty());
    if (empty)
        QCOMPARE(empty->text(), QStringLiteral("暂无设备信息"));

    const auto badges = dialog->findChildren<QLabel *>(QStringLiteral("currentBadge"));
    QCOMPARE(badges.size(), include_this_device ? 1 : 0);
    if (include_this_device) {
        QWidget *mine = card_of(dialog.get(), _store->device_id());
        QCOMPARE(badges.front()->parentWidget(), mine);
        QCOMPARE(badges.front()->text(), QStringLiteral("当前设备"));
        QVERIFY(!kick_button(dialog.get(), _store->device_id()));
    }
    // The layout has to be done before positions are compared; the buttons have no reliable place
    // until then.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    for (const QString &other : others) {
        QPushButton *kick = kick_button(dialog.get(), other);
        QVERIFY(kick);
        QCOMPARE(kick->text(), QStringLiteral("下线"));
        // A long id without break opportunities wraps instead of pushing the button out.
        const QPoint corner = kick->mapTo(dialog.get(), kick->rect().bottomRight());
        QVERIFY2(dialog->rect().contains(corner), qPrintable(other));
    }
    if (!others.isEmpty()) {
        QCOMPARE(shown_name(card_of(dialog.get(), ANDROID_ID)), QStringLiteral("Android-9f86"));
        QCOMPARE(shown_name(card_of(dialog.get(), IOS_ID)), DeviceDialog::_fmt_device_id(IOS_ID));
    }
}

// Compares rendered pixels, because a scroll area can paint a background of its own over the
// dialog's style without any property showing it.
void TestDeviceDialog::list_shows_the_dialog_style_behind_its_cards()
{
    login_with({_store->device_id()});
    const auto dialog = shown_dialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    const QImage image = dialog->grab().toImage();

    // Below the only card, inside the list.
    QWidget *card = card_of(dialog.get(), _store->device_id());
    // Twenty pixels under the middle of the card; the check that follows makes sure that this
    // point still lies in the list.
    const QPoint below = card->mapTo(dialog.get(), QPoint(card->width() / 2, card->height() + 20));
    auto *list = dialog->findChild<QScrollArea *>();
    QVERIFY(list->geometry().contains(below));
    QCOMPARE(image.pixelColor(below).name().toUpper(), QStringLiteral("#142035"));
    // The dialog around it keeps its own colour.
    QCOMPARE(image.pixelColor(5, 5).name().toUpper(), QStringLiteral("#0D1B2A"));
}

// No session differs from a session with an empty list: here even the placeholder is missing, yet
// the dialog can still be closed.
void TestDeviceDialog::without_session_shows_nothing()
{
    const auto dialog = shown_dialog();
    QVERIFY(card_ids(dialog.get()).isEmpty());
    QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("emptyLabel")));
    QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("closeButton")));
}

void TestDeviceDialog::declining_sends_nothing()
{
    // "Tablet-" has 7 characters and 26 digits follow, 33 in all: one over the limit, so the
    // question shows the first 30.
    const QString long_id = QStringLiteral("Tablet-") + QString(26, QLatin1Char('7')); // 33
    login_with({_store->device_id(), long_id});
    // A success is scripted although none should be asked for, so a request sent in spite of the
    // refusal would remove the card and be noticed.
    _service->answer_post(LIFT_PATH, 200, 200);
    const auto dialog = shown_dialog();

    DialogScript script;
    ConfirmAnswer answer;
    answer_confirm(script, &answer, false);
    QTest::mouseClick(kick_button(dialog.get(), long_id), Qt::LeftButton);

    QVERIFY(answer.seen);
    QCOMPARE(answer.title, QStringLiteral("下线设备"));
    QCOMPARE(answer.text,
             QStringLiteral("确认将该设备下线？\n\n") + long_id.left(30) + QChar(0x2026));
    QVERIFY(!dialog->has_running_calls());
    QVERIFY(_service->server().requests().empty());
    QCOMPARE(card_ids(dialog.get()), QStringList({_store->device_id(), long_id}));
}

void TestDeviceDialog::successful_kick_removes_card_and_shows_notice()
{
    login_with({_store->device_id(), ANDROID_ID, IOS_ID});
    _service->answer_post(LIFT_PATH, 200, 200);
    const auto dialog = shown_dialog();

    DialogScript script;
    ConfirmAnswer answer;
    NoticeSeen notice;
    // Queued in the order in which the pop-ups appear: the question first, the notice once the
    // service has answered.
    answer_confirm(script, &answer, true);
    close_notice_by_its_timer(script, &notice);
    QTest::mouseClick(kick_button(dialog.get(), ANDROID_ID), Qt::LeftButton);
    // The notice is seen while it is still open, so the wait also covers the end of the call
    // behind it.
    testenv::wait_until([&] { return notice.seen && !dialog->has_running_calls(); });

    QCOMPARE(answer.text, QStringLiteral("确认将该设备下线？\n\n") + ANDROID_ID);
    const auto requests = _service->requests_to(LIFT_PATH);
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(requests.front().body),
             QStringLiteral(R"({"device":"%1"})").arg(ANDROID_ID));

    QCOMPARE(notice.text, QStringLiteral("✅  下线成功"));
    QCOMPARE(notice.owner, dialog.get());
    QCOMPARE(notice.interval, 1000);
    QVERIFY(notice.single_shot);
    QVERIFY(notice.running);
    // The notice must be gone from the dialog's children after closing, or each kick would leave
    // one behind.
    QVERIFY(!dialog->findChild<QDialog *>(QStringLiteral("kickNotice")));

    QCOMPARE(card_ids(dialog.get()), QStringList({_store->device_id(), IOS_ID}));
    QCOMPARE(stored_devices(*_store), QStringList({_store->device_id(), IOS_ID}));
}

void TestDeviceDialog::failed_kick_keeps_card()
{
    login_with({_store->device_id(), ANDROID_ID});
    _service->answer_post(LIFT_PATH, 403, 403, "无权操作该设备");
    // Taken before the kick, to show that a refusal leaves the stored file the same in content.
    const Json file_before = _store->file();
    const auto dialog = shown_dialog();

    DialogScript script;
    ConfirmAnswer answer;
    MessageSeen message;
    answer_confirm(script, &answer, true);
    acknowledge_message(script, &message);
    QTest::mouseClick(kick_button(dialog.get(), ANDROID_ID), Qt::LeftButton);
    testenv::wait_until([&] { return message.seen && !dialog->has_running_calls(); });

    QCOMPARE(message.title, QStringLiteral("提示"));
    QCOMPARE(message.text, QStringLiteral("操作失败（403）：无权操作该设备"));
    QCOMPARE(message.owner, dialog.get());
    QCOMPARE(card_ids(dialog.get()), QStringList({_store->device_id(), ANDROID_ID}));
    QCOMPARE(QString::fromStdString(_store->file().dump()),
             QString::fromStdString(file_before.dump()));
}

void TestDeviceDialog::kick_ending_after_close_still_reports_data()
{
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("late success") << true;
    QTest::newRow("late failure") << false;
}

// The answer is held back until the dialog has been closed and released. The dialog must then
// survive its running call, report the result over the host window, and delete itself afterwards.
void TestDeviceDialog::kick_ending_after_close_still_reports()
{
    QFETCH(bool, succeeds);
    login_with({_store->device_id(), ANDROID_ID});
    AnswerGate gate(_service->server());
    _service->server().route("POST", LIFT_PATH,
                             gate.hold(succeeds ? 200 : 500, succeeds
                                                                 ? R"({"code":200})"
                                                                 : R"({"code":500,"msg":"busy"})"));
    // A QPointer because the dialog ends its own life here: it turns null on deletion, which is
    // what the test watches for.
    QPointer<DeviceDialog> dialog = new DeviceDialog(_store->manager(), _host.get());
    dialog->show();

    DialogScript script;
    ConfirmAnswer confirm;
    answer_confirm(script, &confirm, true);
    QTest::mouseClick(kick_button(dialog, ANDROID_ID), Qt::LeftButton);
    // Closing before the request has reached the service would test a different case, a call that
    // had hardly begun.
    testenv::wait_until([&] { return _service->requests_to(LIFT_PATH).size() == 1; });
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("closeButton")),
                      Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    dialog->release();
    // Carries out pending deleteLater() calls now; without this a deletion that came too early
    // would stay hidden until some later event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(dialog, "the dialog lives while its call runs");

    // The pop-up of a late result belongs to a handler of the dialog, so the dialog must outlive
    // it even once its call has finished and pending deletions have been carried out.
    bool alive_while_open = false;
    // Runs while the pop-up is open. It stores its finding instead of checking it, since a failed
    // check here would leave just the lambda.
    const WhileOpen check_alive = [&] {
        // A null dialog ends the wait as well, so a dialog that died too soon gives false instead
        // of being dereferenced.
        testenv::wait_until([&] { return !dialog || !dialog->has_running_calls(); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        alive_while_open = !dialog.isNull();
    };
    NoticeSeen notice;
    MessageSeen message;
    if (succeeds)
        close_notice_by_its_timer(script, &notice, check_alive);
    else
        acknowledge_message(script, &message, check_alive);
    gate.open();
    testenv::wait_until([&] { return dialog.isNull(); });
    QVERIFY(alive_while_open);

    if (succeeds) {
        QVERIFY(notice.seen);
        QCOMPARE(notice.text, QStringLiteral("✅  下线成功"));
        QCOMPARE(notice.owner, _host.get());
        QCOMPARE(stored_devices(*_store), QStringList({_store->device_id()}));
    } else {
        QVERIFY(message.seen);
        QCOMPARE(message.text, QStringLiteral("操作失败（500）：busy"));
        QCOMPARE(message.owner, _host.get());
        // After a failure the session in memory still lists both devices.
        QCOMPARE(_store->session()->login_devices, QStringList({_store->device_id(), ANDROID_ID}));
    }
}

void TestDeviceDialog::kick_of_a_logged_out_account_only_reports_success()
{
    login_with({_store->device_id(), ANDROID_ID});
    AnswerGate gate(_service->server());
    _service->server().route("POST", LIFT_PATH, gate.hold(200, R"({"code":200})"));
    QPointer<DeviceDialog> dialog = new DeviceDialog(_store->manager(), _host.get());
    dialog->show();
    {
        // This scope ends the first script before the second one below is made, so that the two do
        // not both answer pop-ups.
        DialogScript script;
        ConfirmAnswer confirm;
        answer_confirm(script, &confirm, true);
        QTest::mouseClick(kick_button(dialog, ANDROID_ID), Qt::LeftButton);
    }
    testenv::wait_until([&] { return _service->requests_to(LIFT_PATH).size() == 1; });
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("closeButton")),
                      Qt::LeftButton);
    dialog->release();

    // The account is logged out elsewhere and another one, with the same devices, logs in.
    _store->manager()->clear();
    const QStringList devices{_store->device_id(), ANDROID_ID};
    // The new account has the same device ids on purpose: a late handler that looked for the id
    // alone would find it and remove it from the wrong account.
    QVERIFY(_store->manager()->save_from_login(
        QStringLiteral("token-of-another"),
        Json{{"username", "another"},
             {"login_device", Json::array({json::to_std(devices[0]), json::to_std(devices[1])})},
             {"register_device", json::to_std(_store->device_id())}}));
    // The device is off-line all the same: the user is told so, but the session and the list
    // of the account logged in now are not that account's to change.
    DialogScript script;
    NoticeSeen notice;
    close_notice_by_its_timer(script, &notice);
    gate.open();
    testenv::wait_until([&] { return dialog.isNull(); });

    QVERIFY(notice.seen);
    QCOMPARE(notice.text, QStringLiteral("✅  下线成功"));
    // No further pop-up, such as an error about the changed account, may have appeared.
    QCOMPARE(script.unexpected(), QStringList());
    QCOMPARE(_store->session()->username, QStringLiteral("another"));
    QCOMPARE(_store->session()->login_devices, devices);
    QCOMPARE(stored_devices(*_store), devices);
}

QTEST_MAIN(TestDeviceDialog)
#include "test_device_dialog.moc"
