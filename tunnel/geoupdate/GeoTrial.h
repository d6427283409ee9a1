#pragma once

#include <QString>

#include <atomic>

// Whether the core takes a pair of geo files: a core of its own, pointed at the pair's folder,
// with a configuration that names every code the routing uses, on a free loopback port (never
// the tunnel's). It is judged only by whether it comes up and listens; its output and exit code
// are not read.
namespace geo_update {

struct Trial
{
    QString xray_bin;
    QString pair_folder;
    QString config_dir; // where its configuration is written
    int listen_ms = 10000;
    const std::atomic_bool *abort = nullptr; // ends the wait early when set
};

// True when the core listened in time; otherwise false with *why set.
bool core_accepts(const Trial &trial, QString *why);

} // namespace geo_update
