#pragma once

#include <QString>

class QWidget;

namespace testenv {

// The text colour a widget is drawn with once its style sheets have been applied, as "#rrggbb".
QString text_colour(QWidget *widget);

} // namespace testenv
