#pragma once

class QProcess;

// Creates the child without a console window (CREATE_NO_WINDOW).
void hide_console_window(QProcess &process);

// Puts the started child into the application's job object, whose processes are killed when
// the application ends in any way (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE). Logs a failure.
void kill_with_application(const QProcess &process);
