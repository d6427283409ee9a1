#include "api/ShownText.h"

#include <QTextBoundaryFinder>

namespace api {

QString shown_text(const QString &text)
{
    if (text.size() <= SHOWN_TEXT_MAX)
        return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(SHOWN_TEXT_MAX - 1);
    if (!graphemes.isAtBoundary())
        graphemes.toPreviousBoundary();
    const int cut = graphemes.position() > 0 ? int(graphemes.position()) : SHOWN_TEXT_MAX - 1;
    return text.left(cut) + QChar(0x2026);
}

} // namespace api
