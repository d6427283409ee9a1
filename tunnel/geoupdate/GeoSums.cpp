/*
 * Turns the text of a SHA-256 list into a map from file name to raw digest, giving up on the whole
 * text at the first bad line.
 */
#include "tunnel/geoupdate/GeoSums.h"

#include <QRegularExpression>

namespace geo_update {

std::optional<QMap<QString, QByteArray>> parse_sums(const QByteArray &text)
{
    // The name allows no slash, so a line with a path is malformed.
    static const QRegularExpression line_form(
        QStringLiteral("^([0-9a-fA-F]{64}) [ *]([A-Za-z0-9._-]+)$"));
    QMap<QString, QByteArray> sums;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // The last newline leaves an empty piece after the split. Empty text therefore gives an
        // empty map, not nullopt.
        if (line.trimmed().isEmpty())
            continue;
        const QRegularExpressionMatch match = line_form.match(QString::fromLatin1(line));
        if (!match.hasMatch() || sums.contains(match.captured(2)))
            return std::nullopt;
        sums.insert(match.captured(2), QByteArray::fromHex(match.captured(1).toLatin1()));
    }
    return sums;
}

} // namespace geo_update
