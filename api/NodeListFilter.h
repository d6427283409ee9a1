#pragma once

#include "api/JsonParse.h"

#include <QString>

#include <cstddef>

namespace api {

// What the client takes of a node list from outside (the service's answer, the kept list): the
// first MAX_NODES usable records. A record is unusable when its "url" is longer than
// MAX_URL_BYTES or its "tag" longer than MAX_TAG_CHARS characters; items that are not records
// are left for the readers to judge. Used while the list is parsed, items past the limit are
// never built.
class NodeListFilter : public ArrayItemFilter
{
public:
    static constexpr std::size_t MAX_NODES = 2000;
    static constexpr std::size_t MAX_URL_BYTES = 4096;
    static constexpr std::size_t MAX_TAG_CHARS = 16;

    // Whether `record`'s url and tag are within their limits.
    static bool usable(const Json &record);

    bool keep(const Json &item) override;
    bool full() const override { return _kept >= MAX_NODES; }
    void skipped() override { ++_beyond_limit; }

    std::size_t kept() const { return _kept; }
    std::size_t unusable() const { return _unusable; }
    std::size_t beyond_limit() const { return _beyond_limit; }

    // One line for the log on what `source` lost; empty when nothing was dropped.
    QString summary(const QString &source) const;
    // Logs the summary, when there is one: once for each list.
    void log_dropped(const QString &source) const;

private:
    std::size_t _kept = 0;
    std::size_t _unusable = 0;
    std::size_t _beyond_limit = 0;
};

} // namespace api
