// The application as main.cpp runs it, which connects by itself once its node list is in: a
// test can then end a connected application from outside, with a signal, or with commands on
// standard input: "end-session" (the session manager ends the session, through the
// application's own signal), "qr" (a QR payment dialog starts its download), "pay TRADE_NO"
// (the waiting dialog checks that order every 100 ms) and "refresh" (the node page's "刷新",
// which measures up to 500 nodes once the list is in). Prints "CONNECTING" when the attempt
// starts, "CONNECTED" once the tunnel is up and "ERROR" when the attempt failed.
#include "tunnel/core/VpnManager.h"
#include "ui/app/AppShell.h"
#include "ui/dialogs/PayWaitDialog.h"
#include "ui/dialogs/QrPayDialog.h"
#include "ui/window/MainWindow.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>

#include <cstdio>
#include <unistd.h>

namespace {

void connect_when_nodes_arrive(MainWindow &window)
{
    auto *poll = new QTimer(&window);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll] {
        if (window.nodes().empty())
            return;
        poll->stop();
        // The smart entry: a random real node, as the power button connects it.
        const Json smart = {{"id", -1}, {"tag", "智能"}};
        QMetaObject::invokeMethod(&window, "_on_connect_request", Q_ARG(Json, smart));
    });
    poll->start();
}

// What the desktop's session manager does when the session ends: Qt hands it to the
// application as commitDataRequest.
void end_session()
{
    auto *manager = qApp->findChild<QSessionManager *>();
    if (!manager) {
        std::fputs("app-driver: this Qt has no session manager\n", stderr);
        std::exit(3);
    }
    Q_EMIT qGuiApp->commitDataRequest(*manager);
}

void follow_commands(MainWindow &window)
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
    QObject::connect(input, &QSocketNotifier::activated, &window, [&window, input] {
        char line[64] = {};
        if (::read(STDIN_FILENO, line, sizeof line - 1) <= 0) {
            input->setEnabled(false);
            return;
        }
        const QByteArray command = QByteArray(line).trimmed();
        if (command == "end-session")
            end_session();
        else if (command == "qr")
            (new QrPayDialog(QStringLiteral("weixin://q/quit"), QString(), &window))->show();
        else if (command.startsWith("pay "))
            (new PayWaitDialog(QString::fromUtf8(command.mid(4)), &window, {100, 60000}))->show();
        else if (command == "refresh")
            QMetaObject::invokeMethod(&window, "_manual_refresh");
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    auto window = app::start(application);
    if (!window)
        return 0;
    QObject::connect(get_vpn_manager(), &VpnManager::state_changed, window.get(),
                     [reported = QString()](const QString &state, const QString &) mutable {
                         const bool news = state != reported;
                         reported = state;
                         if (news && (state == QLatin1String("CONNECTING") ||
                                      state == QLatin1String("CONNECTED") ||
                                      state == QLatin1String("ERROR"))) {
                             std::puts(qPrintable(state));
                             std::fflush(stdout);
                         }
                     });
    connect_when_nodes_arrive(*window);
    follow_commands(*window);
    return app::finish(std::move(window), application.exec());
}
