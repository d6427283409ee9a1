#include "ui/pages/nodes/NodeRowLook.h"

namespace {

constexpr NodeRowLook LOCKED{"locked", false, "#AAAAAA", "#DDDDDD", "●"};
constexpr NodeRowLook SELECTED{"selected", false, "#1A1A1A", "#1A1A1A", "✅"};
constexpr NodeRowLook NORMAL{"normal", true, "#1A1A1A", "#DDDDDD", "○"};

} // namespace

const NodeRowLook &NodeRowLook::of(bool locked, bool selected)
{
    return locked ? LOCKED : selected ? SELECTED : NORMAL;
}
