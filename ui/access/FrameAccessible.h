#pragma once

#include "ui/access/PressableAccessible.h"

#include <functional>

class PressableFrame;

// A painted frame that acts as a button (a tab, a settings row, a plan, the home page's node
// card), named by the label it shows. `add_state` adds what the frame shows of its own state,
// such as the selected tab.
class FrameAccessible : public PressableAccessible
{
public:
    using StateOf = std::function<void(const PressableFrame &frame, QAccessible::State &state)>;

    FrameAccessible(PressableFrame *frame, QAccessible::Role role, StateOf add_state = {});

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

protected:
    void press() const override;

private:
    PressableFrame *_frame() const;

    StateOf _add_state;
};
