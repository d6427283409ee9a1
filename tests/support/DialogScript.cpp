/*
 * A 5 ms timer polls for the active modal widget and hands each new showing to the front step of a
 * queue. A property holding the script's id marks a modal as handled, and an event filter on it
 * clears the mark when it hides. Polling goes on inside a dialog's own event loop, so steps can
 * also reach dialogs opened from dialogs.
 */
#include "support/DialogScript.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace {

constexpr char HANDLED_BY[] = "dialogScriptHandledBy";

} // namespace

DialogScript::DialogScript()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->isModal() && window->isVisible())
            _mark(window);
    }
    _timer.setInterval(5);
    connect(&_timer, &QTimer::timeout, this, &DialogScript::_poll);
    _timer.start();
}

DialogScript &DialogScript::then(Step step)
{
    _steps.push_back(std::move(step));
    return *this;
}

DialogScript &DialogScript::then_click(const QString &button_text)
{
    return then([button_text](QWidget *modal) {
        QPushButton *target = button(modal, button_text);
        QVERIFY2(target, qPrintable(QStringLiteral("no button \"%1\" in %2")
                                        .arg(button_text, modal->metaObject()->className())));
        QTest::mouseClick(target, Qt::LeftButton);
    });
}

QPushButton *DialogScript::button(QWidget *modal, const QString &text)
{
    const auto buttons = modal->findChildren<QPushButton *>();
    for (QPushButton *candidate : buttons) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

void DialogScript::_poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    // A modal without a mark yields a null id, which never equals _id.
    if (!modal || !modal->isVisible() || modal->property(HANDLED_BY).value<QUuid>() == _id)
        return;
    // Marked before the step runs: if the step spins the event loop, the next poll must not take
    // the same showing again.
    _mark(modal);
    _seen.append(QString::fromLatin1(modal->metaObject()->className()));
    if (_steps.empty()) {
        _unexpected.append(_seen.last());
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    // Taken off the queue before it runs, because a dialog opened by this step may need the
    // following step while this one has not returned.
    const Step step = std::move(_steps.front());
    _steps.pop_front();
    step(modal);
}

void DialogScript::_mark(QWidget *modal)
{
    modal->setProperty(HANDLED_BY, QVariant::fromValue(_id));
    modal->installEventFilter(this);
}

bool DialogScript::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Hide) {
        watched->setProperty(HANDLED_BY, QVariant());
        watched->removeEventFilter(this);
    }
    return QObject::eventFilter(watched, event);
}
