/*
 * Turns a probe status into the text and colour of a quality line. quality_text puts a fixed
 * prefix before a detail chosen by kind, and uses quality_stars just for reachable nodes.
 */
#include "ui/pages/nodes/NodeQuality.h"

#include <iterator>

namespace widgets {
namespace {

constexpr char PREFIX[] = "线路质量：";
constexpr char QUALITY_COLOUR[] = "#FFB300";
constexpr char TIMED_OUT_COLOUR[] = "#AAAAAA";
constexpr int STARS = 5;
// The delay under which a node earns 5, 4, 3 and 2 stars.
constexpr int STAR_LIMITS_MS[] = {150, 300, 600, 1200};

} // namespace

QString quality_stars(int delay_ms)
{
    int filled = 1;
    // The limits ascend and the first one above the delay decides: 700 ms passes 150, 300 and 600,
    // stops at i = 3 and gets 5 - 3 = 2 stars. A delay equal to a limit falls to the next grade,
    // and 1200 or more keeps the initial 1.
    for (int i = 0; i < int(std::size(STAR_LIMITS_MS)); ++i) {
        if (delay_ms < STAR_LIMITS_MS[i]) {
            filled = STARS - i;
            break;
        }
    }
    return QString(filled, QChar(0x2605)) + QString(STARS - filled, QChar(0x2606));
}

QString quality_text(const ProbeStatus &status)
{
    QString detail;
    switch (status.kind) {
    case ProbeStatus::Kind::Reachable:
        detail =
            QStringLiteral("%1 %2 ms").arg(quality_stars(status.delay_ms)).arg(status.delay_ms);
        break;
    case ProbeStatus::Kind::Unreachable:
        detail = QStringLiteral("超时");
        break;
    case ProbeStatus::Kind::Measuring:
        detail = QStringLiteral("测速中…");
        break;
    case ProbeStatus::Kind::Unmeasured:
        detail = QStringLiteral("—");
        break;
    }
    return QString::fromUtf8(PREFIX) + detail;
}

QColor quality_colour(const ProbeStatus &status)
{
    return QColor(QLatin1String(status.kind == ProbeStatus::Kind::Unreachable ? TIMED_OUT_COLOUR
                                                                              : QUALITY_COLOUR));
}

} // namespace widgets
