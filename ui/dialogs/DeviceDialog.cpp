/*
 * Shows the account's logged-in devices as cards and takes one off-line when the user confirms it.
 * The session's device list is the single source: _load_devices() throws the cards away and builds
 * them anew from it, both at the start and after a successful kick. A kick runs from the question
 * through start_call() to _after_kick(), which edits the session first, then the cards, then shows
 * a notice that closes by itself. Ids are shortened for display only; requests and comparisons use
 * the full id.
 */
#include "ui/dialogs/DeviceDialog.h"

#include "api/ApiClient.h"
#include "session/SessionManager.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/widgets/TextLabel.h"
#include "ui/workers/AccountGuard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>

namespace {

// The list area keeps the dialog style's #142035; only the column of cards on it is
// transparent.
constexpr char SCROLL_CSS[] = R"(
QScrollArea > QWidget > QWidget#deviceList { background: transparent; }
QScrollBar:vertical { background: #1A2D45; width: 6px; border-radius: 3px; }
QScrollBar::handle:vertical { background: #4FC3F7; border-radius: 3px; min-height: 20px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
)";

// Tied to the object name because QLabel is a QFrame too: a plain QFrame rule would also paint the
// labels inside the card.
constexpr char CARD_CSS[] = "QFrame#deviceCard { background: #1A2D45; border-radius: 10px; }";

constexpr char BADGE_CSS[] = "background: #4FC3F7; color: white; border-radius: 6px;"
                             " padding: 2px 10px; font-size: 11px;";

constexpr char KICK_CSS[] =
    "QPushButton { background: #FF5370; color: white; font-size: 12px; font-weight: bold;"
    " border: none; border-radius: 6px; padding: 0px 12px; }"
    "QPushButton:hover { background: #E04060; }";

// Ids are counted and cut by characters, never inside a surrogate pair.
QString shorten(const QString &text, int keep_whole, int cut_to)
{
    const auto chars = text.toUcs4();
    // With 36 and 34, an id of 36 characters stays whole, and one of 40 becomes its first 34 and
    // an ellipsis. Keep `cut_to` no greater than `keep_whole`: the cut reads that many characters
    // without looking at the length again.
    if (chars.size() <= keep_whole)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()), cut_to) +
           QChar(0x2026);
}

// Ids rarely have break opportunities (a hyphen before a digit is none), so the card lets the
// line break between any two characters instead of growing wider than the dialog.
QString breakable_anywhere(const QString &text)
{
    const auto chars = text.toUcs4();
    QString spaced;
    for (int i = 0; i < chars.size(); ++i) {
        // A zero-width space goes between characters, not before the first: "abc" becomes five
        // characters that look like three. The result is for display only, as it no longer equals
        // the id.
        if (i > 0)
            spaced += QChar(0x200B);
        const char32_t c = chars.at(i);
        spaced += QString::fromUcs4(&c, 1);
    }
    return spaced;
}

// True for exactly 16 hexadecimal digits in either case. Ids with hyphens or of another length
// fail and are shown as they are or shortened.
bool is_android_id(const QString &device_id)
{
    if (device_id.size() != 16)
        return false;
    for (const QChar c : device_id) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                         (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return false;
    }
    return true;
}

} // namespace

DeviceDialog::DeviceDialog(SessionManager *session, QWidget *parent)
    : WorkerDialog(parent), _session(session)
{
    setWindowTitle(QStringLiteral("设备管理"));
    setMinimumSize(300, 400);
    resize(300, 450);
    setWindowModality(Qt::WindowModal);
    setStyleSheet(widgets::DIALOG_CSS);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(widgets::make_text_label(QStringLiteral("已登录设备"),
                                               QStringLiteral("color: #E3F2FD;"), 15, true, this));

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The column of cards follows the width of the view, which makes long ids wrap; with the
    // horizontal bar off, wider content would be cut off.
    scroll->setWidgetResizable(true);
    // The kick buttons take the keyboard focus, and it scrolls to show them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QString::fromLatin1(SCROLL_CSS));
    auto *content = new QWidget;
    // SCROLL_CSS finds the widget by this name.
    content->setObjectName(QStringLiteral("deviceList"));
    _list = new QVBoxLayout(content);
    _list->setContentsMargins(0, 0, 4, 0);
    _list->setSpacing(8);
    // The layout has to be set on `content` before this call, which also makes the scroll area its
    // owner.
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close);

    // Last, because it fills `_list`.
    _load_devices();
}

QString DeviceDialog::_fmt_device_id(const QString &device_id)
{
    // "a1b2c3d4e5f60718" is shown as "Android-a1b2", so two devices whose ids share the first four
    // digits look alike on their cards.
    if (is_android_id(device_id))
        return QStringLiteral("Android-") + device_id.left(4);
    return shorten(device_id, 36, 34);
}

// Tighter than on the card, and without the Android form: a 36-character id that the card shows
// whole is cut to 30 and an ellipsis here, while a 16-digit one appears in full.
QString DeviceDialog::_fmt_confirm_id(const QString &device_id)
{
    return shorten(device_id, 32, 30);
}

void DeviceDialog::_clear_list()
{
    // takeAt() only hands the item over, so the widget and the item are deleted separately. The
    // stretch at the end has no widget; deleting its null pointer does nothing.
    while (QLayoutItem *item = _list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void DeviceDialog::_load_devices()
{
    const UserSession *session = _session->session();
    // Without a session the cards stay as they are, since this comes before the clearing.
    if (!session)
        return;
    _clear_list();
    for (const QString &device_id : session->login_devices)
        _list->addWidget(_build_card(device_id));
    if (session->login_devices.isEmpty()) {
        QLabel *empty = widgets::make_text_label(
            QStringLiteral("暂无设备信息"), QStringLiteral("color: #6B8EAE; font-size: 13px;"));
        empty->setObjectName(QStringLiteral("emptyLabel"));
        empty->setAlignment(Qt::AlignCenter);
        _list->addWidget(empty);
    }
    // Takes up the spare height so that few cards stay at the top. It must be added last, and
    // _clear_list() removes it with the cards.
    _list->addStretch();
}

QWidget *DeviceDialog::_build_card(const QString &device_id)
{
    // Has no parent yet; adding it to `_list` gives it one.
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("deviceCard"));
    // The full id, which the label's text no longer yields once it is shortened and spaced.
    card->setProperty("device_id", device_id);
    card->setStyleSheet(QString::fromLatin1(CARD_CSS));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 8);
    column->setSpacing(6);

    QLabel *name = widgets::make_text_label(
        breakable_anywhere(_fmt_device_id(device_id)),
        QStringLiteral("color: #E3F2FD; font-size: 13px; font-weight: bold;"), 0, false, card);
    name->setObjectName(QStringLiteral("deviceName"));
    name->setWordWrap(true);
    column->addWidget(name);

    auto *line = new QHBoxLayout;
    line->addStretch();
    // This device gets a badge in place of the button, so the user cannot take it off-line from
    // here.
    if (device_id == _session->device_id()) {
        QLabel *badge =
            widgets::make_text_label(QStringLiteral("当前设备"), QString(), 0, false, card);
        badge->setObjectName(QStringLiteral("currentBadge"));
        badge->setStyleSheet(QString::fromLatin1(BADGE_CSS));
        line->addWidget(badge);
    } else {
        auto *kick = new QPushButton(QStringLiteral("下线"), card);
        kick->setObjectName(QStringLiteral("kickButton"));
        kick->setCursor(Qt::PointingHandCursor);
        kick->setFixedHeight(28);
        kick->setMinimumWidth(52);
        kick->setStyleSheet(QString::fromLatin1(KICK_CSS));
        // The id is copied into the lambda: the reference points into the session's list, which a
        // kick changes.
        connect(kick, &QPushButton::clicked, this, [this, device_id] { _on_kick(device_id); });
        line->addWidget(kick);
    }
    column->addLayout(line);
    return card;
}

void DeviceDialog::_on_kick(const QString &device_id)
{
    bool confirmed = false;
    const QString question = QStringLiteral("确认将该设备下线？\n\n") + _fmt_confirm_id(device_id);
    // The question runs in an event loop of its own, during which other things can happen to the
    // dialog. When run_nested() returns false, the method leaves at once without using `this`
    // again.
    if (!run_nested(
            [&] { confirmed = widgets::show_confirm(this, QStringLiteral("下线设备"), question); }))
        return;
    if (!confirmed)
        return;
    // Taken after the question, however long it stood open, so it stands for the account under
    // which the request is sent.
    const AccountGuard account;
    start_call([device_id] { return api::post_lift_device(device_id); },
               [this, device_id, account](const Json &) {
                   // The device list of an account that has been logged out meanwhile is no
                   // longer the one stored here; the device is off-line all the same.
                   if (account.is_current())
                       _after_kick(device_id);
                   else
                       _show_kick_success();
               },
               [this](int code, const QString &message) {
                   // Both values go into one arg() call, which replaces the markers in a single
                   // pass: a "%1" inside the server's message stays as it is. That form takes
                   // strings only, hence the number() call.
                   const QString text =
                       QStringLiteral("操作失败（%1）：%2").arg(QString::number(code), message);
                   run_nested(
                       [&] { widgets::show_message(popup_owner(), QStringLiteral("提示"), text); });
               });
}

void DeviceDialog::_after_kick(const QString &device_id)
{
    // The session changes first because _load_devices() reads the list back from it; the other way
    // round the kicked device would get a card again.
    _session->change_session(
        [&device_id](UserSession &session) { session.login_devices.removeOne(device_id); });
    _load_devices();
    // Comes last because it waits until the notice is closed; the list behind it is already up to
    // date.
    _show_kick_success();
}

void DeviceDialog::_show_kick_success()
{
    auto *notice = new QDialog(popup_owner());
    notice->setObjectName(QStringLiteral("kickNotice"));
    notice->setWindowTitle(QStringLiteral("提示"));
    notice->setFixedSize(220, 90);
    notice->setWindowModality(Qt::WindowModal);
    notice->setStyleSheet(widgets::DIALOG_CSS);
    auto *layout = new QVBoxLayout(notice);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setAlignment(Qt::AlignCenter);
    QLabel *text = widgets::make_text_label(
        QStringLiteral("✅  下线成功"),
        QStringLiteral("color: #E3F2FD; font-size: 14px; font-weight: bold;"), 0, false, notice);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);

    // A child of the notice, so closing the notice early and deleting it also ends the timer.
    auto *auto_close = new QTimer(notice);
    auto_close->setObjectName(QStringLiteral("autoCloseTimer"));
    auto_close->setSingleShot(true);
    auto_close->setInterval(1000);
    connect(auto_close, &QTimer::timeout, notice, &QDialog::accept);
    // exec() shows the notice at once, so the second counts from its appearance.
    auto_close->start();

    // The notice's owner may be destroyed while exec() runs and would take the notice with it. The
    // guarded pointer is then null and the delete does nothing; otherwise the notice is freed
    // here. No member is used after the nested loop.
    const QPointer<QDialog> alive(notice);
    run_nested([&] { notice->exec(); });
    delete alive.data();
}
