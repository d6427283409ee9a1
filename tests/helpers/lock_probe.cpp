// One start's single-instance check, on a signal: prints "ready", waits for a line on standard
// input, makes the check and prints "running" (another instance holds the key) or "first" (this
// process took it), then holds what it took until its standard input closes. Tests start two at
// once to see that only one of them takes the key.
#include "ui/app/AppShell.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    std::puts("ready");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line))
        return 1;
    std::puts(app::_is_already_running() ? "running" : "first");
    std::fflush(stdout);
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
