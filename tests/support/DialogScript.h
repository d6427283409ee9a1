#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class QPushButton;
class QWidget;

// Drives the modal dialogs that a flow opens, in order: each modal that becomes active is
// handed to the next step (which runs inside that dialog's own event loop and should close
// it). A modal that comes when no step is left is recorded as unexpected and rejected, so a
// flow that shows more than it should fails instead of hanging. Keep one script alive at a
// time: every live script watches every modal.
class DialogScript : public QObject
{
    Q_OBJECT
public:
    using Step = std::function<void(QWidget *modal)>;

    DialogScript();

    DialogScript &then(Step step);
    // A step that clicks the dialog's push button with exactly this text.
    DialogScript &then_click(const QString &button_text);

    bool done() const { return _steps.empty(); }
    // Class names of every modal seen, in order, expected or not.
    const QStringList &seen() const { return _seen; }
    const QStringList &unexpected() const { return _unexpected; }

    static QPushButton *button(QWidget *modal, const QString &text);

private:
    void _poll();

    QTimer _timer;
    std::deque<Step> _steps;
    QList<QPointer<QWidget>> _handled;
    QStringList _seen;
    QStringList _unexpected;
};
