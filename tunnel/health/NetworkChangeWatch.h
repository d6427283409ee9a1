#pragma once

#include <QObject>

// Changes of reachability or transport medium, as Qt's network information reports them.
class NetworkChangeWatch : public QObject
{
    Q_OBJECT

public:
    explicit NetworkChangeWatch(QObject *parent = nullptr);

    // Loads the system's backend; false when this system or Qt has none.
    bool start();

Q_SIGNALS:
    void changed();
};
