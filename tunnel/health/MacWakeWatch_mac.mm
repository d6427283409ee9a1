#include "tunnel/health/MacWakeWatch_mac.h"

#import <AppKit/AppKit.h>

MacWakeWatch::MacWakeWatch(QObject *parent) : QObject(parent) {}

MacWakeWatch::~MacWakeWatch()
{
    if (!_observer)
        return;
    id observer = static_cast<id>(_observer);
    [[[NSWorkspace sharedWorkspace] notificationCenter] removeObserver:observer];
    [observer release];
}

bool MacWakeWatch::start()
{
    NSNotificationCenter *center = [[NSWorkspace sharedWorkspace] notificationCenter];
    id observer = [center addObserverForName:NSWorkspaceDidWakeNotification
                                      object:nil
                                       queue:[NSOperationQueue mainQueue]
                                  usingBlock:^(NSNotification *) {
                                    Q_EMIT resumed();
                                  }];
    _observer = static_cast<void *>([observer retain]);
    return true;
}
