#pragma once

class QProcess;

// Creates the child without a console window (CREATE_NO_WINDOW).
void hide_console_window(QProcess &process);
