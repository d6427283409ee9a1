#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <deque>
#include <functional>

class QPushButton;
class QWidget;

// Drives the modal dialogs that a flow opens, in order: each modal that becomes active is
// handed to the next step (which runs inside that dialog's own event loop when it has one, and
// should close it). A modal that comes when no step is left is recorded as unexpected and
// rejected, so a flow that shows more than it should fails instead of hanging. Modals already
// shown when the script is made are left be, so a test can drive what an open dialog opens.
// Each showing of a modal is handled once: a dialog shown again counts as a new one. The script
// watches only while it lives; keep one alive at a time, as every live script watches every
// modal.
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _poll();
    void _mark(QWidget *modal);

    // Marks the modals this script has handled, on the widget itself and only while it stays
    // shown: an address could come back with a later dialog, a mark cannot.
    const QUuid _id = QUuid::createUuid();
    QTimer _timer;
    std::deque<Step> _steps;
    QStringList _seen;
    QStringList _unexpected;
};
