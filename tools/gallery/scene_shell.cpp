/*
 * Defines two gallery scenes of the main window: as constructed, and after its main area is
 * requested by method name.
 */
#include "Scenes.h"
#include "ui/window/MainWindow.h"

namespace {

const Scene loading("loading", "the main window on its loading page",
                    [] { return new MainWindow; });

const Scene mainArea("main", "the main area with the bottom navigation, home tab", [] {
    auto *window = new MainWindow;
    QMetaObject::invokeMethod(window, "_show_main");
    return window;
});

} // namespace
