// The application as main.cpp runs it, which connects by itself once its node list is in: a
// test can then end a connected application from outside, with a signal, or with
// "end-session" on standard input for the session manager's end of session. Prints
// "CONNECTING" when the attempt starts and "CONNECTED" once the tunnel is up.
#include "tunnel/core/VpnManager.h"
#include "ui/app/AppShell.h"
#include "ui/app/QuitRequests.h"
#include "ui/window/MainWindow.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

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

void end_session_on_request(MainWindow &window)
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
    QObject::connect(input, &QSocketNotifier::activated, &window, [&window, input] {
        char line[64] = {};
        if (::read(STDIN_FILENO, line, sizeof line - 1) <= 0) {
            input->setEnabled(false);
            return;
        }
        if (QByteArray(line).trimmed() == "end-session")
            qApp->findChild<QuitRequests *>()->end_session();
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
                                      state == QLatin1String("CONNECTED"))) {
                             std::puts(qPrintable(state));
                             std::fflush(stdout);
                         }
                     });
    connect_when_nodes_arrive(*window);
    end_session_on_request(*window);
    return app::finish(std::move(window), application.exec());
}
