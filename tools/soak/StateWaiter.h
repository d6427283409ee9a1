#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class VpnManager;

// Records the manager's broadcasts and waits, in an event loop, for a given state.
class StateWaiter : public QObject
{
public:
    explicit StateWaiter(VpnManager &manager);

    // Drops the broadcasts seen so far.
    void forget();
    // True once the state has been broadcast since the last forget(); false after timeout_ms
    // or when ERROR arrives first.
    bool wait_for(const QString &state, int timeout_ms);
    // The last broadcast as "STATE|message".
    QString last() const;
    // Every broadcast since the last forget(), as "STATE|message".
    QStringList since_forget() const { return _since_forget; }

private:
    QStringList _seen; // not yet looked at by wait_for()
    QStringList _since_forget;
    QString _last;
};
