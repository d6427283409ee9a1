#include "Scenes.h"
#include "session/SessionManager.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/PayMethodDialog.h"
#include "ui/dialogs/PayWaitDialog.h"
#include "ui/dialogs/QrPayDialog.h"
#include "ui/pages/vip/VipPage.h"

#include <QDateTime>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtGlobal>

#include <memory>

namespace {

// The gallery talks to nothing but loopback: service addresses that are not given point at a
// closed local port (so the calls fail at once). Give TARVELO_QR_SERVICE_URL and
// TARVELO_CA_FILE of a running local account service to see a real QR image.
const bool offline_by_default = [] {
    for (const char *name : {"TARVELO_BASE_URL", "TARVELO_QR_SERVICE_URL"}) {
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, QByteArrayLiteral("https://127.0.0.1:1"));
    }
    return true;
}();

Json sample_plans()
{
    return Json::parse(R"([
        {"label": "week", "value": "周卡", "price": 9.9, "average": 1.41},
        {"label": "month", "value": "月卡", "price": 30, "average": 1},
        {"label": "quarter", "value": "季卡", "price": 79, "average": 0.88},
        {"label": "year", "value": "年卡", "price": 288, "average": 0.79}
    ])");
}

Json sample_member()
{
    const QDateTime expiry = QDateTime::currentDateTimeUtc().addDays(30);
    Json user = {
        {"uuid", "demo-uuid"},
        {"username", "demo"},
        {"phone", "13812345678"},
        {"vip_timer", json::to_std(expiry.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")))}};
    return user;
}

// The membership page on the main window's navy root, with a member's session kept in a
// folder of its own (never the user's).
class VipSceneHost : public QWidget
{
public:
    explicit VipSceneHost(bool scrolled_down)
    {
        Q_UNUSED(offline_by_default);
        setWindowTitle(QStringLiteral("塔维洛"));
        setFixedSize(300, 560);
        setStyleSheet(QStringLiteral("background: #0D1B2A;"));
        _sessions = std::make_unique<SessionManager>(_folder.path());
        _sessions->save_from_login(QStringLiteral("demo-token"), sample_member());
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *page = new VipPage(_sessions.get(), this);
        QMetaObject::invokeMethod(page, "_on_products_loaded", Q_ARG(Json, sample_plans()));
        layout->addWidget(page);
        if (scrolled_down) {
            // Once laid out, the scroll range is known.
            QTimer::singleShot(0, page, [page] {
                QScrollBar *bar = page->scroll_area()->verticalScrollBar();
                bar->setValue(bar->maximum());
            });
        }
    }

private:
    QTemporaryDir _folder;
    std::unique_ptr<SessionManager> _sessions;
};

const Scene vipPage("vip", "the membership page of a member, four plans, quarter selected",
                    [] { return new VipSceneHost(false); });

const Scene vipPlans(
    "vip-plans", "the membership page scrolled down to its plans",
    [] { return new VipSceneHost(true); },
    [](QWidget *built) {
        const QScrollBar *bar = built->findChild<VipPage *>()->scroll_area()->verticalScrollBar();
        return bar->maximum() > 0 && bar->value() == bar->maximum();
    });

const Scene payMethod("pay-method", "the payment-method dialog",
                      [] { return new PayMethodDialog; });

// A payment dialog whose status line says what one of its checks found (a slot of its own).
template <typename Dialog> Dialog *after_check(Dialog *dialog, const char *shows)
{
    QMetaObject::invokeMethod(dialog, shows);
    return dialog;
}

QrPayDialog *qr_dialog()
{
    return new QrPayDialog(QStringLiteral("weixin://wxpay/bizpayurl?pr=TarveloDemo01"), QString());
}

const Scene payWait("pay-wait", "the dialog shown while the browser has the payment page",
                    [] { return new PayWaitDialog(QString()); });

const Scene payWaitUnpaid("pay-wait-unpaid",
                          "the waiting dialog after \"已完成支付\" found no payment yet",
                          [] { return after_check(new PayWaitDialog(QString()), "_show_unpaid"); });

const Scene payWaitFailed("pay-wait-failed",
                          "the waiting dialog after \"已完成支付\" could not ask the service",
                          [] { return after_check(new PayWaitDialog(QString()), "_show_failed"); });

const Scene qrPay("qr-pay", "the QR payment dialog (its image needs TARVELO_QR_SERVICE_URL)",
                  [] { return qr_dialog(); });

const Scene qrPayUnpaid("qr-pay-unpaid",
                        "the QR dialog after \"我已完成支付\" found no payment yet",
                        [] { return after_check(qr_dialog(), "_show_unpaid"); });

const Scene qrPayStopped("qr-pay-stopped",
                         "the QR dialog once its checks by themselves have reached their limit",
                         [] { return after_check(qr_dialog(), "_on_gave_up"); });

const Scene payPaid("pay-paid", "the notice of a paid order, with the new expiry", [] {
    UserSession member;
    member.token = QStringLiteral("demo-token");
    member.vip_timer =
        QDateTime::currentDateTimeUtc().addDays(90).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return widgets::make_message(nullptr, QStringLiteral("支付成功"),
                                 VipPage::paid_notice_text(&member));
});

} // namespace
