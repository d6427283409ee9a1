/*
 * Defines three gallery scenes, pairing a name and a description with a function that builds the
 * widget. Two share one login page builder, so they differ only in switch mode; the third builds a
 * whole main window.
 */
#include "Scenes.h"
#include "session/SessionManager.h"
#include "ui/pages/LoginPage.h"
#include "ui/window/MainWindow.h"

namespace {

LoginPage *login_page()
{
    auto *page = new LoginPage(SessionManager::instance());
    page->setWindowTitle(QStringLiteral("塔维洛"));
    page->setFixedSize(300, 560);
    return page;
}

const Scene login("login", "the login page as shown after a failed guest start",
                  [] { return login_page(); });

const Scene loginSwitch("login-switch", "the login page in account-switch mode", [] {
    LoginPage *page = login_page();
    page->set_switch_mode(true);
    return page;
});

const Scene windowLogin("window-login", "the main window showing its login page", [] {
    auto *window = new MainWindow;
    // The method is found by its name at run time, so renaming it still compiles but leaves this
    // call without effect.
    QMetaObject::invokeMethod(window, "_show_login");
    return window;
});

} // namespace
