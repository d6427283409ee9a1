#pragma once

#include <QString>

#include <optional>
#include <vector>

// Which nodes a round covers.
namespace probe {

// Up to `limit` indices into `regions` (one region per node, in list order), taken in turns
// from the regions in the order they first occur, each region's nodes in list order: a round
// that cannot cover every node covers every region alike. `first`, when given, is always taken,
// and taken first.
std::vector<size_t> choose_evenly(const std::vector<QString> &regions, size_t limit,
                                  std::optional<size_t> first = std::nullopt);

} // namespace probe
