#pragma once

#include "api/Json.h"
#include "ui/pages/vip/PlanProduct.h"
#include "ui/payment/PaymentWatch.h"
#include "ui/workers/AccountGuard.h"
#include "ui/workers/WorkerTracker.h"

#include <QPointer>
#include <QVector>
#include <QWidget>

#include <vector>

class PlanCard;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SessionManager;
class UserSession;
class VipUserCard;

// The membership page: the user's card, the benefits, the plans offered by the service (loaded
// when the page is built; a failed load is tried again each time the page is opened) and the
// buy button that runs the payment flow. The payment dialogs check the order while they are
// open; a paid order closes them, refreshes the user and says until when the membership runs.
// An order left unpaid is checked once more each time the page is opened again.
class VipPage : public QWidget
{
    Q_OBJECT
public:
    explicit VipPage(SessionManager *session, QWidget *parent = nullptr);

    // The session's name and membership line on the user card ("未登录" and "--" without one).
    void _update_vip_card();
    // The notice of a paid order, with the membership of `session` when it was read again
    // after the payment (null when that failed).
    static QString paid_notice_text(const UserSession *session);
    // How often and how long the payment dialogs check their order.
    void set_payment_pacing(PaymentWatch::Pacing pacing) { _payment_pacing = pacing; }

    const std::vector<PlanProduct> &products() const { return _products; }
    int selected_index() const { return _selected_index; }
    const QVector<PlanCard *> &plan_cards() const { return _plan_cards; }
    const QString &current_trade_no() const { return _current_trade_no; }
    bool last_order_paid() const { return _last_order_paid; }
    VipUserCard *user_card() const { return _user_card; }
    QVBoxLayout *plan_area() const { return _plan_area; }
    QPushButton *buy_button() const { return _buy_button; }
    QScrollArea *scroll_area() const { return _scroll; }
    const WorkerTracker &workers() const { return _workers; }

Q_SIGNALS:
    void close_requested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    // Payment flow.
    void _on_buy();
    void _on_order_created(const Json &order);
    void _open_pay_with_browser(const QString &url);
    void _show_qr_dialog(const QString &content);
    void _check_pay_result();
    void _on_pay_success();
    void _on_me_refreshed(const Json &user);
    // Takes a product list as the service's answer would deliver it.
    void _on_products_loaded(const Json &list);

private:
    enum class PlansState
    {
        Loading,
        Failed,
        Loaded
    };

    QWidget *_build_top_bar();
    QWidget *_build_scroll_area();
    QWidget *_build_benefit_row(QWidget *parent);
    QPushButton *_build_buy_button(QWidget *parent);

    void _show_paid_notice(bool membership_read);
    void _load_products();
    void _on_products_failed();
    void _build_plan_cards();
    PlanCard *_make_plan_card(int index, bool full_width);
    QWidget *_make_plan_row(int first_index);
    void _refresh_plan_selection();
    void _on_plan_click(int index);
    QLabel *_show_plan_status(const QString &text);
    static void _clear_layout(QLayout *layout);
    // Whether the window still shows the page in the opening `opening` (a value of
    // `_openings`), even while the window itself is hidden.
    bool _still_open(int opening) const;

    SessionManager *_session;
    std::vector<PlanProduct> _products;
    PlansState _plans_state = PlansState::Loading;
    int _selected_index = 0;
    QVector<PlanCard *> _plan_cards;
    QString _current_trade_no;
    bool _last_order_paid = false;
    AccountGuard _last_order_account; // who ordered it
    PaymentWatch::Pacing _payment_pacing;
    QPointer<Worker> _last_order_check; // the one check of an order left unpaid
    int _openings = 0;                  // times the window has gone to this page
    bool _left = true;                  // the window shows another page (or none yet)

    VipUserCard *_user_card = nullptr;
    QScrollArea *_scroll = nullptr;
    QVBoxLayout *_plan_area = nullptr;
    QPointer<QLabel> _loading_line; // "套餐加载中..." until the plans are in
    QPushButton *_back_button = nullptr;
    QPushButton *_buy_button = nullptr;
    WorkerTracker _workers{this};
};
