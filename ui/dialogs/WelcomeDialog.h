#pragma once

#include <QDialog>

// Greets an account that has just been granted the free membership; accounts without a bound
// e-mail address also get a hint to bind one.
class WelcomeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit WelcomeDialog(bool is_bind, QWidget *parent = nullptr);
};
