/*
 * Polls from a timer because a modal dialog's exec() blocks its caller while its nested event loop
 * still delivers timeouts.
 */
#include "support/ModalWait.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace testenv {

void when_modal_matching(std::function<bool(QWidget *modal)> matches,
                         std::function<void(QWidget *modal)> action)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll,
                     [poll, matches = std::move(matches), action = std::move(action)] {
                         QWidget *modal = QApplication::activeModalWidget();
                         if (!modal || !modal->isVisible() || !matches(modal))
                             return;
                         // Stopped before `action`, which may run another event loop and would
                         // otherwise be entered again. Deletion is deferred because the timer owns
                         // this running lambda.
                         poll->stop();
                         poll->deleteLater();
                         action(modal);
                     });
    poll->start();
}

} // namespace testenv
