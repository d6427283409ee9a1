#pragma once

#include <QFrame>

// One of the membership page's fixed benefit cards: an image, a title and a two-line
// description on cream.
class BenefitCard : public QFrame
{
    Q_OBJECT
public:
    BenefitCard(const QString &image, const QString &title, const QString &description,
                QWidget *parent = nullptr);
};
