#include "support/EventWait.h"

#include <QApplication>
#include <QLayout>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace testenv {

void wait_until(const std::function<bool()> &done)
{
    while (!done())
        QTest::qWait(5);
}

void lay_out_now(QWidget *widget)
{
    for (QWidget *ancestor = widget->parentWidget(); ancestor;
         ancestor = ancestor->parentWidget()) {
        if (QLayout *layout = ancestor->layout())
            layout->activate();
    }
}

void when_modal(std::function<void(QWidget *modal)> action)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action = std::move(action)] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        action(modal);
    });
    poll->start();
}

} // namespace testenv
