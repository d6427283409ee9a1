#pragma once

class QProcess;

// Creates the child without a console window (CREATE_NO_WINDOW).
void hide_console_window(QProcess &process);

// Puts the started child into the application's job object, whose processes are killed when
// the application ends in any way (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE). False when it could
// not: a child that `must_tie` has been killed then, since it would outlive the application;
// any other is left running, and the failure logged.
bool kill_with_application(const QProcess &process, bool must_tie);
// The same with `job` in place of the application's (a HANDLE), for tests.
bool put_into_job(void *job, const QProcess &process, bool must_tie);
