/*
 * Checks the same condition after release(), after a nested pop-up and after a worker ends, so
 * whichever comes last deletes the dialog.
 */
#include "ui/workers/WorkerDialog.h"

WorkerDialog::WorkerDialog(QWidget *parent) : QDialog(parent) {}

void WorkerDialog::release()
{
    _released = true;
    _delete_if_done();
}

QWidget *WorkerDialog::popup_owner()
{
    if (isVisible())
        return this;
    return parentWidget() ? parentWidget()->window() : nullptr;
}

void WorkerDialog::_delete_if_done()
{
    if (_released && _nested == 0 && _workers.is_idle())
        deleteLater();
}
