#include "ui/access/AccessibleFactory.h"

#include "ui/access/FrameAccessible.h"
#include "ui/access/NodeListAccessible.h"
#include "ui/access/PowerButtonAccessible.h"
#include "ui/pages/MenuRow.h"
#include "ui/pages/PowerButton.h"
#include "ui/pages/nodes/NodeListView.h"
#include "ui/pages/vip/PlanCard.h"
#include "ui/widgets/TabButton.h"

#include <QAccessible>

namespace access {

namespace {

void tab_state(const PressableFrame &frame, QAccessible::State &state)
{
    state.selectable = true;
    // The cast holds because `make_interface` passes this function only for a TabButton.
    state.selected = static_cast<const TabButton &>(frame).is_active();
}

void plan_state(const PressableFrame &frame, QAccessible::State &state)
{
    state.checkable = true;
    state.checked = static_cast<const PlanCard &>(frame).is_selected();
}

} // namespace

void install()
{
    QAccessible::installFactory(make_interface);
}

QAccessibleInterface *make_interface(const QString &class_name, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (class_name == QLatin1String("PowerButton"))
        return new PowerButtonAccessible(static_cast<PowerButton *>(object));
    if (class_name == QLatin1String("TabButton"))
        return new FrameAccessible(static_cast<TabButton *>(object), QAccessible::PageTab,
                                   tab_state);
    if (class_name == QLatin1String("PlanCard"))
        return new FrameAccessible(static_cast<PlanCard *>(object), QAccessible::RadioButton,
                                   plan_state);
    if (class_name == QLatin1String("MenuRow") || class_name == QLatin1String("PressableFrame"))
        return new FrameAccessible(static_cast<PressableFrame *>(object), QAccessible::Button);
    if (class_name == QLatin1String("NodeListView"))
        return new NodeListAccessible(static_cast<NodeListView *>(object));
    return nullptr;
}

} // namespace access
