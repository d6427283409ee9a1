#include "ui/pages/vip/VipPage.h"

#include "api/ApiClient.h"
#include "session/SessionManager.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/PayMethodDialog.h"
#include "ui/dialogs/PayWaitDialog.h"
#include "ui/dialogs/QrPayDialog.h"
#include "ui/pages/vip/BenefitCard.h"
#include "ui/pages/vip/PaymentLink.h"
#include "ui/pages/vip/PlanCard.h"
#include "ui/pages/vip/VipStyle.h"
#include "ui/pages/vip/VipUserCard.h"
#include "ui/workers/AccountGuard.h"

#include <QDebug>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// A usual wheel notch has an angle delta of 120, so it scrolls by 120 / 3 = 40 pixels.
constexpr int WHEEL_DIVISOR = 3;

struct Benefit
{
    const char *image;
    const char *title;
    const char *description;
};

constexpr Benefit BENEFITS[] = {
    {"media.png", "视频专线", "4K秒开\n8K流畅"},
    {"device.png", "多台设备", "一个账号\n全端互通"},
    {"play.png", "游戏专线", "无痕访问\n安全无忧"},
};

// The page's plain containers are transparent: only the page paints a background.
const QString PAGE_CSS =
    QStringLiteral("VipPage, QWidget#vipTopBar, QScrollArea#vipScroll, QWidget#vipViewport, "
                   "QWidget#vipContent, QWidget#benefitRow, QWidget#planRow "
                   "{ background: transparent; border: none; }");

// Present but never visible: no width, nothing painted.
const QString HIDDEN_SCROLLBAR_CSS =
    QStringLiteral("QScrollBar:vertical { width: 0px; background: transparent; border: none; }"
                   "QScrollBar::handle:vertical { background: transparent; min-height: 0px; }"
                   "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }");

// Division that rounds toward negative infinity, as the wheel rule needs for both directions.
int floor_div(int value, int divisor)
{
    // C++ division drops the fraction toward zero, so an inexact quotient of operands with
    // different signs is one too high: -50 / 3 gives -16 and becomes -17, while 50 / 3 stays 16.
    // The divisor must not be zero.
    const int quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// An order field as text; a trade number sent as a number is kept too.
QString order_text(const Json &order, const char *key)
{
    // A missing field, or one that is neither text nor number, gives an empty text, which the
    // payment steps take as "not offered". A number is written out as JSON, so 12345 becomes
    // "12345".
    if (!order.is_object())
        return {};
    const auto it = order.find(key);
    if (it == order.end())
        return {};
    if (it->is_string())
        return json::to_qstring(it->get<std::string>());
    if (it->is_number())
        return json::to_qstring(it->dump());
    return {};
}

// Whether the order's `address` may be opened; one that came and may not is logged by its scheme
// alone.
bool usable_address(payment_link::Field field, const QString &address)
{
    if (payment_link::may_open(field, address))
        return true;
    if (!address.isEmpty())
        qWarning().noquote() << QStringLiteral("Order answer: %1 with scheme \"%2\" is not opened")
                                    .arg(QLatin1String(payment_link::field_name(field)),
                                         QUrl(address).scheme().left(32));
    return false;
}

QLabel *make_heading(const QString &text, QWidget *parent)
{
    return vip::make_point_label(text, 16, true, vip::C_DARK_BROWN,
                                 Qt::AlignLeft | Qt::AlignVCenter, parent);
}

} // namespace

VipPage::VipPage(SessionManager *session, QWidget *parent) : QWidget(parent), _session(session)
{
    // The rules match by object name, so the names given to the containers below must stay the
    // same as those in `PAGE_CSS`.
    setStyleSheet(PAGE_CSS);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_build_top_bar());
    layout->addWidget(_build_scroll_area(), 1);
    // Comes last because loading writes to the status line, and the cards built from the answer
    // need the plan area and both buttons that the builders above create.
    _load_products();
}

QWidget *VipPage::_build_top_bar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("vipTopBar"));
    bar->setFixedHeight(54);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 0, 16, 0);

    auto *back = new QPushButton(QStringLiteral("←  返回"), bar);
    _back_button = back;
    back->setCursor(Qt::PointingHandCursor);
    back->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; "
                                       "color: %1; font-size: 14px; font-weight: bold; "
                                       "padding: 0px; }"
                                       "QPushButton:hover { color: #1A1A1A; }")
                            .arg(QLatin1String(vip::C_DARK_BROWN)));
    connect(back, &QPushButton::clicked, this, &VipPage::close_requested);
    layout->addWidget(back);
    layout->addStretch();
    return bar;
}

QWidget *VipPage::_build_scroll_area()
{
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("vipScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidgetResizable(true);
    // Its controls take the keyboard focus, and it scrolls to show them.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->verticalScrollBar()->setStyleSheet(HIDDEN_SCROLLBAR_CSS);
    _scroll->viewport()->setObjectName(QStringLiteral("vipViewport"));
    // Wheel events arrive at the viewport, not at the scroll area, so the filter has to sit there
    // to replace the default scroll step.
    _scroll->viewport()->installEventFilter(this);

    auto *content = new QWidget(_scroll);
    content->setObjectName(QStringLiteral("vipContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 0, 16, 20);
    column->setSpacing(16);

    _user_card = new VipUserCard(content);
    column->addWidget(_user_card);
    column->addWidget(make_heading(QStringLiteral("会员权益"), content));
    column->addWidget(_build_benefit_row(content));
    column->addWidget(make_heading(QStringLiteral("会员套餐"), content));

    _plan_area = new QVBoxLayout;
    _plan_area->setSpacing(8);
    // The plan area joins the column before anything is put in it; its content is replaced later
    // while its place between the heading and the buy button stays.
    column->addLayout(_plan_area);
    // `_loading_line` is a QPointer: when the plan area is cleared and the label deleted, it turns
    // null, and the later checks on it skip the text change.
    _loading_line = _show_plan_status(QStringLiteral("套餐加载中..."));

    column->addWidget(_build_buy_button(content));
    column->addStretch();

    _scroll->setWidget(content);
    return _scroll;
}

QWidget *VipPage::_build_benefit_row(QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("benefitRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignCenter);
    for (const Benefit &benefit : BENEFITS) {
        // The equal stretch factors share the row's width evenly among the cards.
        layout->addWidget(new BenefitCard(QString::fromUtf8(benefit.image),
                                          QString::fromUtf8(benefit.title),
                                          QString::fromUtf8(benefit.description), row),
                          1);
    }
    return row;
}

QPushButton *VipPage::_build_buy_button(QWidget *parent)
{
    _buy_button = new QPushButton(QStringLiteral("立即购买"), parent);
    _buy_button->setFixedHeight(52);
    _buy_button->setCursor(Qt::PointingHandCursor);
    QFont font = _buy_button->font();
    font.setPointSize(15);
    font.setBold(true);
    _buy_button->setFont(font);
    // The size is repeated in the style sheet: the application's button rule would win
    // over the font otherwise.
    _buy_button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                       "border-radius: 14px; font-size: 15pt; font-weight: bold; }"
                       "QPushButton:hover { background: #2A2010; }"
                       "QPushButton:pressed { background: #0A0804; }"
                       "QPushButton:disabled { background: #BBA880; color: white; }")
            .arg(QLatin1String(vip::C_BTN_DARK)));
    connect(_buy_button, &QPushButton::clicked, this, &VipPage::_on_buy);
    return _buy_button;
}

void VipPage::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient spans the current height, so it is computed again for each paint.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(vip::C_WARM_BG_START));
    gradient.setColorAt(1, QColor(vip::C_WARM_BG_END));
    painter.fillRect(rect(), gradient);
}

void VipPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only a page that was left is opened again: a window restored or shown again from the
    // tray still shows the page it had.
    if (event->spontaneous() || !_left)
        return;
    _left = false;
    ++_openings;
    // Without plans the page is useless: each opening tries a failed load once more.
    if (_plans_state == PlansState::Failed)
        _load_products();
    // A payment that arrived after its dialog was closed shows on the way back.
    if (!_last_order_paid)
        _check_pay_result();
}

void VipPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hidden by itself (the window shows another page), not together with its window.
    if (isHidden())
        _left = true;
}

bool VipPage::_still_open(int opening) const
{
    // `isHidden` looks at the page's own hidden flag, not at whether it can be seen, so a page
    // inside a minimised or hidden window still counts as open. The number rules out a page that
    // was left and opened again in between.
    return !isHidden() && opening == _openings;
}

bool VipPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _scroll->viewport() && event->type() == QEvent::Wheel) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        QScrollBar *bar = _scroll->verticalScrollBar();
        // Turning the wheel away from the user (positive delta) moves toward the top.
        bar->setValue(bar->value() - floor_div(wheel->angleDelta().y(), WHEEL_DIVISOR));
        // Consuming the event stops the scroll area from adding its own scroll step. Values past
        // either end need no check, since the scroll bar clamps them to its range.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void VipPage::_update_vip_card()
{
    // Both a missing manager and a manager without a session lead to the logged-out texts.
    const UserSession *session = _session ? _session->session() : nullptr;
    if (!session) {
        _user_card->set_texts(QStringLiteral("未登录"), QStringLiteral("--"));
        return;
    }
    _user_card->set_texts(session->display_name(), session->vip_display());
}

// ---- plans -------------------------------------------------------------------------------

void VipPage::_load_products()
{
    _plans_state = PlansState::Loading;
    if (_loading_line)
        _loading_line->setText(QStringLiteral("套餐加载中..."));
    _workers.start([] { return api::get_products(); },
                   [this](const Json &list) {
                       // An answer that is not an array is handled like a failed request, so the
                       // next opening tries again.
                       if (list.is_array())
                           _on_products_loaded(list);
                       else
                           _on_products_failed();
                   },
                   [this](int, const QString &) { _on_products_failed(); });
}

void VipPage::_on_products_failed()
{
    // Plans that are already shown stay, and are kept.
    if (_plans_state == PlansState::Loaded)
        return;
    // `showEvent` starts another load only from this state, so a load still running is not
    // doubled.
    _plans_state = PlansState::Failed;
    if (_loading_line)
        _loading_line->setText(QStringLiteral("套餐加载失败"));
}

void VipPage::_on_products_loaded(const Json &list)
{
    // An empty list counts as loaded too: the page then says there are no plans, and opening it
    // again does not repeat the request.
    _plans_state = PlansState::Loaded;
    _products.clear();
    if (list.is_array()) {
        for (const Json &record : list)
            _products.push_back(PlanProduct::from_json(record));
    }
    // The first quarterly plan is preselected, or the first plan when there is none. The index is
    // set before the cards are built, because building ends by marking the selected one.
    _selected_index = 0;
    for (std::size_t i = 0; i < _products.size(); ++i) {
        if (_products[i].is_quarter()) {
            _selected_index = static_cast<int>(i);
            break;
        }
    }
    _build_plan_cards();
    _update_vip_card();
}

void VipPage::_build_plan_cards()
{
    // The cards go first, so that no entry of `_plan_cards` ever points at a deleted card.
    _plan_cards.clear();
    _clear_layout(_plan_area);
    if (_products.empty()) {
        _show_plan_status(QStringLiteral("暂无套餐"));
        return;
    }
    const int count = static_cast<int>(_products.size());
    // An odd count gives the first plan a full-width card and leaves an even rest to pair: 5 plans
    // make card 0, then rows 1-2 and 3-4, while 4 plans make rows 0-1 and 2-3. The second index of
    // a row is therefore always in range.
    int first_paired = 0;
    if (count % 2 == 1) {
        _plan_area->addWidget(_make_plan_card(0, true));
        first_paired = 1;
    }
    for (int i = first_paired; i < count; i += 2)
        _plan_area->addWidget(_make_plan_row(i));
    // Made after the rest of the window: Tab reaches them in reading order, between the back
    // and the buy buttons.
    QWidget *before = _back_button;
    // `setTabOrder` works only between widgets of the same window. The cards are created without a
    // parent, so this has to wait until the layouts above have adopted them.
    for (PlanCard *card : std::as_const(_plan_cards)) {
        QWidget::setTabOrder(before, card);
        before = card;
    }
    QWidget::setTabOrder(before, _buy_button);
    _refresh_plan_selection();
}

PlanCard *VipPage::_make_plan_card(int index, bool full_width)
{
    // The card copies what it needs into its labels and keeps only the index, so `_products` and
    // the cards must be replaced together.
    auto *card = new PlanCard(index, _products.at(static_cast<std::size_t>(index)), full_width);
    connect(card, &PlanCard::pressed, this, &VipPage::_on_plan_click);
    // Cards are appended as they are made, which is product order, and the tab chain relies on
    // that.
    _plan_cards.append(card);
    return card;
}

QWidget *VipPage::_make_plan_row(int first_index)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("planRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The two cards are made in separate statements, so the left one is sure to enter
    // `_plan_cards` first.
    layout->addWidget(_make_plan_card(first_index, false), 1);
    layout->addWidget(_make_plan_card(first_index + 1, false), 1);
    return row;
}

void VipPage::_refresh_plan_selection()
{
    // Each card is set, not just the old and the new one, so exactly the card with the selected
    // index ends up gold.
    for (PlanCard *card : std::as_const(_plan_cards))
        card->set_selected(card->index() == _selected_index);
}

void VipPage::_on_plan_click(int index)
{
    _selected_index = index;
    _refresh_plan_selection();
}

QLabel *VipPage::_show_plan_status(const QString &text)
{
    // Made without a parent; adding it to the plan area hands it to the widget that owns the
    // layout.
    QLabel *line = vip::make_pixel_label(text, 13, vip::C_LIGHT_BROWN, Qt::AlignCenter, nullptr);
    _plan_area->addWidget(line);
    return line;
}

void VipPage::_clear_layout(QLayout *layout)
{
    // `takeAt` removes the item from the layout, which leaves the item to be deleted here.
    // Deleting a row widget takes its cards with it. Widgets die at once, not through
    // `deleteLater`, so this must not run inside a signal handler of one of the cards.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            delete widget;
        else if (QLayout *nested = item->layout())
            _clear_layout(nested);
        // For a nested layout the item is the layout itself, so this frees it after its content
        // has been cleared.
        delete item;
    }
}

// ---- payment -----------------------------------------------------------------------------

void VipPage::_on_buy()
{
    // The list is empty while loading, after a failed load and when the service offers no plans.
    // Past this check `_selected_index` refers to an existing product.
    if (_products.empty()) {
        widgets::show_message(this, QStringLiteral("提示"), QStringLiteral("请先等待套餐加载完成"));
        return;
    }
    PayMethodDialog method(this);
    if (method.exec() != QDialog::Accepted)
        return;

    const PlanProduct &product = _products.at(static_cast<std::size_t>(_selected_index));
    // The values are copied because the request and its callbacks run after this method has
    // returned and its locals are gone.
    const QString money = product.money_text();
    const QString label = product.label;
    const QString pay_type = method.pay_type;
    const int opening = _openings;
    // Stays disabled while the order is being created, so a second click cannot create another
    // one. Success, a page that was left and failure each enable it again.
    _buy_button->setEnabled(false);
    _workers.start([money, label, pay_type] { return api::post_pay(money, label, pay_type); },
                   [this, opening](const Json &order) {
                       // The payment is shown only on the page it was ordered from: once the
                       // user has left it, no browser and no pop-up appear over another page.
                       if (_still_open(opening))
                           _on_order_created(order);
                       else
                           _buy_button->setEnabled(true);
                   },
                   [this](int, const QString &) { _buy_button->setEnabled(true); });
}

void VipPage::_on_order_created(const Json &order)
{
    _buy_button->setEnabled(true);
    _current_trade_no = order_text(order, "trade_no");
    _last_order_paid = false;
    _last_order_account = AccountGuard();

    const QString payurl = order_text(order, "payurl");
    const QString urlscheme = order_text(order, "urlscheme");
    const QString qrcode = order_text(order, "qrcode");
    if (usable_address(payment_link::Field::PayUrl, payurl))
        _open_pay_with_browser(payurl);
    else if (usable_address(payment_link::Field::UrlScheme, urlscheme))
        _open_pay_with_browser(urlscheme);
    else if (!qrcode.isEmpty())
        _show_qr_dialog(qrcode);
    else if (!payurl.isEmpty() || !urlscheme.isEmpty())
        qWarning().noquote() << QStringLiteral("Order %1: no usable way to pay, nothing shown")
                                    .arg(_current_trade_no);
}

void VipPage::_open_pay_with_browser(const QString &url)
{
    // Whether a browser came up cannot be known reliably; the waiting dialog shows anyway.
    QDesktopServices::openUrl(QUrl(url));
    // Accepted only once the order has been paid.
    PayWaitDialog waiting(_current_trade_no, window(), _payment_pacing);
    if (waiting.exec() == QDialog::Accepted)
        _on_pay_success();
}

void VipPage::_show_qr_dialog(const QString &content)
{
    QrPayDialog dialog(content, _current_trade_no, this, _payment_pacing);
    if (dialog.exec() == QDialog::Accepted)
        _on_pay_success();
}

void VipPage::_check_pay_result()
{
    // One check at a time, and only for the account that ordered.
    if (_current_trade_no.isEmpty() || _last_order_check || !_last_order_account.is_current())
        return;
    const QString trade_no = _current_trade_no;
    const AccountGuard account;
    const auto on_paid = [this, account, trade_no](const Json &) {
        // Paid by an account that has been logged out meanwhile: the profile read now would be
        // another account's. A newer order is checked by its own dialog.
        if (account.is_current() && trade_no == _current_trade_no && !_last_order_paid)
            _on_pay_success();
    };
    _last_order_check =
        _workers.start([trade_no] { return api::get_pay_query(trade_no); }, on_paid, nullptr);
}

void VipPage::_on_pay_success()
{
    _last_order_paid = true;
    const AccountGuard account;
    _workers.start([] { return api::get_me(); },
                   [this, account](const Json &user) {
                       // An old account's expiry and devices must not land on the session that
                       // replaced it.
                       if (account.is_current())
                           _on_me_refreshed(user);
                   },
                   [this, account](int, const QString &) {
                       // The payment has arrived all the same; the membership follows with the
                       // next refresh of the user.
                       if (account.is_current())
                           _show_paid_notice(false);
                   });
}

void VipPage::_on_me_refreshed(const Json &user)
{
    if (_session)
        _session->update_from_me(user);
    _update_vip_card();
    _show_paid_notice(true);
}

void VipPage::_show_paid_notice(bool membership_read)
{
    const UserSession *session = membership_read && _session ? _session->session() : nullptr;
    widgets::show_message(this, QStringLiteral("支付成功"), paid_notice_text(session));
}

QString VipPage::paid_notice_text(const UserSession *session)
{
    const QString arrived = QStringLiteral("支付已到账");
    if (!session || !session->is_vip())
        return arrived + QStringLiteral("\n会员信息稍后更新");
    return arrived + QStringLiteral("\n会员") + session->vip_display();
}
