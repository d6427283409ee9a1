#pragma once

#include <QString>

// A node that a round may cover: its id, its share link, and the region it is listed under.
struct ProbeCandidate
{
    QString id;
    QString url;
    QString region;
};
