#include "Scenes.h"
#include "session/SessionManager.h"
#include "ui/dialogs/BindEmailDialog.h"
#include "ui/dialogs/DeviceDialog.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/RoutingModeDialog.h"
#include "ui/pages/SettingsPage.h"

#include <QDateTime>
#include <QLineEdit>

namespace {

// The gallery runs with a private home folder, so it may log a sample account in for real.
SessionManager *sample_session(const Json &user)
{
    SessionManager *manager = SessionManager::instance();
    manager->save_from_login(QStringLiteral("gallery-token"), user);
    return manager;
}

// A negative count gives a time in the past: -12 yields a membership that ran out twelve days ago,
// 3 one that still has three days. The time is taken in UTC to match the literal Z at its end.
std::string utc_in_days(int days)
{
    return QDateTime::currentDateTimeUtc()
        .addDays(days)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))
        .toStdString();
}

Json guest_here()
{
    const std::string here = json::to_std(SessionManager::instance()->device_id());
    return Json{{"uuid", "u-1001"},       {"username", "guest_7f3a9c"},
                {"email", nullptr},       {"vip_timer", utc_in_days(3)},
                {"is_bind", false},       {"login_device", Json::array({here})},
                {"register_device", here}};
}

// This device is among the logged-in ones but is not the registering one, which is what sets this
// user apart from the guest besides the binding and the expiry.
Json bound_elsewhere()
{
    const std::string here = json::to_std(SessionManager::instance()->device_id());
    return Json{{"uuid", "u-1002"},
                {"username", "lin_wei"},
                {"email", "linwei@example.com"},
                {"vip_timer", utc_in_days(-12)},
                {"is_bind", true},
                {"login_device", Json::array({"Desktop_0A1B2C3D4E5F", here})},
                {"register_device", "Desktop_0A1B2C3D4E5F"}};
}

QWidget *settings_page(const Json &user)
{
    auto *page = new SettingsPage(sample_session(user));
    page->resize(300, 504);
    page->refresh_ui();
    return page;
}

const Scene settingsGuest("settings-guest",
                          "settings page: guest with a trial membership on the registering device",
                          [] { return settings_page(guest_here()); });

const Scene settingsBound("settings-bound",
                          "settings page: bound account, expired membership, another device",
                          [] { return settings_page(bound_elsewhere()); });

const Scene bindEmail("bind-email", "bind-e-mail dialog, code sent and counting down", [] {
    auto *dialog = new BindEmailDialog(sample_session(guest_here()));
    dialog->findChild<QLineEdit *>(QStringLiteral("emailInput"))
        ->setText(QStringLiteral("linwei@example.com"));
    QMetaObject::invokeMethod(dialog, "_start_cooldown",
                              Q_ARG(int, BindEmailDialog::COOLDOWN_SECONDS));
    // The ticks are called directly, so the dialog stands partway through its countdown without
    // waiting for a timer. The cooldown has to be started first, or there is nothing to count
    // down.
    for (int i = 0; i < 18; ++i)
        QMetaObject::invokeMethod(dialog, "_tick_cooldown");
    return dialog;
});

const Scene devices("devices", "device manager with three devices, one of them this one", [] {
    Json user = guest_here();
    // Replaces the guest's one-entry list; keeping this machine's own id in it is what makes one
    // of the three devices the current one.
    user["login_device"] =
        Json::array({json::to_std(SessionManager::instance()->device_id()), "9f86d081884c7d65",
                     "iPhone-3F2A9C4E-7B1D-4E8A-9C3F-2D5E6A7B8C9D"});
    return new DeviceDialog(sample_session(user));
});

const Scene about("about", "the About box, with the geo data's source and licence", [] {
    return widgets::make_message(nullptr, QStringLiteral("关于塔维洛"), SettingsPage::about_text());
});

const Scene routingMode("routing-mode", "the routing mode's choice, 绕过大陆 in use",
                        [] { return new RoutingModeDialog(RoutingMode::BypassMainland); });

} // namespace
