#pragma once

#include <functional>

class QWidget;

namespace testenv {

// Like `when_modal`, but waits for a modal widget that `matches` accepts, so a test can let an
// already open modal dialog be and act on the next one it opens.
void when_modal_matching(std::function<bool(QWidget *modal)> matches,
                         std::function<void(QWidget *modal)> action);

} // namespace testenv
