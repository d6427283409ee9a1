/*
 * Adds one creation flag to those QProcess has already chosen, keeping the rest.
 */
#include "utils/XrayProcess_win32.h"

#include <QProcess>

#include <windows.h>

void hide_console_window(QProcess &process)
{
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NO_WINDOW; });
}
