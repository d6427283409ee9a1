#pragma once

#include "tunnel/probe/ProbeStatus.h"

#include <QHash>
#include <QString>

#include <map>

// The probe statuses of a node list by id, with what the smart entry shows kept up to date as
// each one changes: a round tells hundreds of rows one by one, and counting them all again each
// time would cost the square of their number.
class QualitySummary
{
public:
    // Unmeasured for an id never set.
    ProbeStatus status(const QString &id) const;
    void set(const QString &id, const ProbeStatus &status);
    void clear();
    // The best delay among the reachable nodes; else measuring while a round measures one; else
    // unreachable when one is; else unmeasured.
    ProbeStatus best() const;

private:
    void _count(const ProbeStatus &status, int step);

    QHash<QString, ProbeStatus> _statuses; // unmeasured ones are left out
    std::map<int, int> _delays;            // delay -> how many reachable nodes have it
    int _measuring = 0;
    int _unreachable = 0;
};
