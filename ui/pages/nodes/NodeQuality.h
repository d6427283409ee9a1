#pragma once

#include "tunnel/probe/ProbeStatus.h"

#include <QColor>
#include <QString>

// The quality line of a node row, from what the node probe found.
namespace widgets {

// Five stars for the delay, filled from the left: under 150 ms five, under 300 four, under 600
// three, under 1200 two, one otherwise.
QString quality_stars(int delay_ms);
// "线路质量：" and the stars with the delay ("★★★★☆ 182 ms"), "超时", "测速中…" or "—".
QString quality_text(const ProbeStatus &status);
QColor quality_colour(const ProbeStatus &status);

} // namespace widgets
