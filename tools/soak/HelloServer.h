#pragma once

#include <QSemaphore>
#include <QThread>

// The web server behind the tunnel in the soak run: answers every request with "hello", on a
// thread of its own, so that it answers while the soak's own thread waits.
class HelloServer : public QThread
{
public:
    static constexpr quint16 PORT = 18080;

    ~HelloServer() override;

    // Starts the thread and waits until it listens; false when the port is taken.
    bool start_listening();

protected:
    void run() override;

private:
    QSemaphore _ready;
    bool _listening = false; // written before _ready is released
};
