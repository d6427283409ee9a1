/*
 * Checks how service calls run on worker threads and how their results come back to the thread
 * that owns them. A test starts a task through a WorkerTracker bound to an owner object, then
 * pumps events with wait_until until a QPointer turns null or the tracker is idle. Semaphores hold
 * a task inside its call, so a test can decide what happens while it is still running. The last
 * two tests use real HTTPS requests to a silent local server, and share the process-wide state of
 * NetworkThreads, so their order matters.
 */
#include "api/ApiClient.h"
#include "api/HttpTransport.h"
#include "support/EventWait.h"
#include "ui/workers/NetworkThreads.h"
#include "ui/workers/WorkerTracker.h"

#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// What a worker delivered, recorded on the thread that handled it.
struct Delivery
{
    int successes = 0;
    int errors = 0;
    Json data;
    int code = 0;
    QString message;
    // Both flags start true and are only ever ANDed, so one wrong delivery leaves them false even
    // if a later one is right.
    bool on_gui_thread = true;
    bool still_tracked = true;
};

// Any kind not named here falls through to the last line and throws an int. The "throws-int" row
// relies on that to reach the handling of exceptions that do not derive from std::exception.
Worker::Task task_for(const QString &kind)
{
    if (kind == QLatin1String("success"))
        return [] { return ApiResult{ApiSuccess{Json{{"uuid", "u-1"}, {"n", 2}}}}; };
    if (kind == QLatin1String("api-error"))
        return [] { return ApiResult{ApiError{429, QStringLiteral("请求过于频繁")}}; };
    if (kind == QLatin1String("throws"))
        return []() -> ApiResult { throw std::runtime_error("socket exploded"); };
    return []() -> ApiResult { throw 42; };
}

} // namespace

// Qt Test runs the private slots in declaration order, so moving a slot changes the state the
// later ones start from.
class TestWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void delivers_one_result_then_releases_data();
    void delivers_one_result_then_releases();
    void runs_without_handlers();
    void consecutive_workers_both_live_until_finished();
    void owner_destroyed_while_running_drops_result();
    void owner_deleted_when_idle_only_after_result();
    void destroying_running_worker_waits_for_call();
    void owner_destroyed_stops_its_service_calls();
    // Last: it leaves the process closing.
    void closing_stops_every_call_at_once();
};

// Qt Test pairs this with the test of the same name by the "_data" suffix and runs that test once
// per row. Both throwing rows expect code -1: a std::exception passes on its what() text, while a
// thrown int has none and yields the fixed "unknown error".
void TestWorker::delivers_one_result_then_releases_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("success") << "success" << 0 << QString();
    QTest::newRow("api error 429") << "api-error" << 429 << QStringLiteral("请求过于频繁");
    QTest::newRow("std exception") << "throws" << -1 << QStringLiteral("socket exploded");
    QTest::newRow("non-standard throw") << "throws-int" << -1 << QStringLiteral("unknown error");
}

void TestWorker::delivers_one_result_then_releases()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(QString, message);

    QObject owner;
    WorkerTracker tracker(&owner);
    Delivery got;
    QPointer<Worker> worker;
    // Captures worker by reference, because the pointer is assigned only when start() returns. The
    // handlers run later, while wait_until pumps events, and by then it is set.
    const auto note = [&] {
        got.on_gui_thread = got.on_gui_thread && QThread::currentThread() == owner.thread();
        got.still_tracked = got.still_tracked && tracker.workers().contains(worker.data());
    };
    worker = tracker.start(
        task_for(kind),
        [&](const Json &data) {
            note();
            ++got.successes;
            got.data = data;
        },
        [&](int c, const QString &m) {
            note();
            ++got.errors;
            got.code = c;
            got.message = m;
        });
    QCOMPARE(tracker.workers().size(), 1);

    // The QPointer clears itself when the Worker is deleted, so this waits for the whole life
    // cycle and not just for the result. The handlers' references to locals stay valid until then.
    testenv::wait_until([&] { return worker.isNull(); });

    QVERIFY(tracker.is_idle());
    QVERIFY(got.on_gui_thread);
    QVERIFY2(got.still_tracked, "the result must be handled before the bookkeeping");
    if (kind == QLatin1String("success")) {
        QCOMPARE(got.successes, 1);
        QCOMPARE(got.errors, 0);
        // The text also pins the key order: "uuid" was inserted before "n", and a Json type that
        // sorted its keys would give {"n":2,"uuid":"u-1"}.
        QCOMPARE(got.data.dump(), std::string(R"({"uuid":"u-1","n":2})"));
    } else {
        QCOMPARE(got.successes, 0);
        QCOMPARE(got.errors, 1);
        QCOMPARE(got.code, code);
        QCOMPARE(got.message, message);
    }
}

void TestWorker::runs_without_handlers()
{
    QObject owner;
    WorkerTracker tracker(&owner);
    std::atomic<bool> ran{false};
    // The task returns an error on purpose: with no handler to take it, the worker must still
    // finish and be released.
    QPointer<Worker> worker = tracker.start([&ran] {
        ran = true;
        return ApiResult{ApiError{500, QStringLiteral("ignored")}};
    });
    testenv::wait_until([&] { return worker.isNull(); });
    QVERIFY(ran);
    QVERIFY(tracker.is_idle());
}

void TestWorker::consecutive_workers_both_live_until_finished()
{
    QObject owner;
    WorkerTracker tracker(&owner);
    // Both semaphores start at zero, so each task blocks in acquire() until the test releases its
    // gate. That fixes the finishing order as second, then first, the reverse of the starting
    // order.
    QSemaphore gate_first;
    QSemaphore gate_second;
    QStringList handled;
    const auto blocked_on = [](QSemaphore &gate, const char *name) {
        return [&gate, name] {
            gate.acquire();
            return ApiResult{ApiSuccess{Json{{"name", name}}}};
        };
    };
    const auto record = [&handled](const Json &data) {
        handled << QString::fromStdString(data.at("name").get<std::string>());
    };

    // The owner's "most recent login call" field is overwritten by the second worker.
    QPointer<Worker> latest = tracker.start(blocked_on(gate_first, "first"), record, nullptr);
    // Keeps its own pointer to the first worker, since the next line but one reuses latest.
    const QPointer<Worker> first = latest;
    latest = tracker.start(blocked_on(gate_second, "second"), record, nullptr);
    QVERIFY(latest != first);
    QCOMPARE(tracker.workers().size(), 2);

    gate_second.release();
    testenv::wait_until([&] { return latest.isNull(); });
    QCOMPARE(handled, QStringList{QStringLiteral("second")});
    QVERIFY2(!first.isNull(), "the first worker must outlive the second one's release");
    QVERIFY(first->isRunning());
    QCOMPARE(tracker.workers(), QList<Worker *>{first.data()});

    gate_first.release();
    testenv::wait_until([&] { return first.isNull(); });
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(handled, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    QVERIFY(tracker.is_idle());
}

void TestWorker::owner_destroyed_while_running_drops_result()
{
    QSemaphore gate;
    bool handled = false;
    QPointer<Worker> worker;
    {
        QObject owner;
        WorkerTracker tracker(&owner);
        worker = tracker.start(
            [&gate] {
                gate.acquire();
                return ApiResult{ApiSuccess{Json::object()}};
            },
            [&handled](const Json &) { handled = true; }, nullptr);
    }
    // The gate is still closed here, so leaving the scope neither waited for this call to end nor
    // deleted its worker.
    QVERIFY(!worker.isNull());
    gate.release();
    testenv::wait_until([&] { return worker.isNull(); });
    QVERIFY(!handled);
}

void TestWorker::owner_deleted_when_idle_only_after_result()
{
    struct Owner : QObject
    {
        WorkerTracker workers{this};
    };
    QSemaphore gate;
    bool handled = false;
    QPointer<Owner> owner = new Owner;
    owner->workers.start(
        [&gate] {
            gate.acquire();
            return ApiResult{ApiError{404, QStringLiteral("gone")}};
        },
        nullptr, [&handled](int, const QString &) { handled = true; });

    owner->workers.delete_owner_when_idle();
    // Flushes pending deleteLater() calls at once. Had the owner been scheduled for deletion while
    // its call was blocked, it would be gone by the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(!owner.isNull(), "an owner with a running call must stay alive");

    gate.release();
    testenv::wait_until([&] { return owner.isNull(); });
    QVERIFY(handled);
}

void TestWorker::destroying_running_worker_waits_for_call()
{
    QSemaphore gate;
    std::atomic<bool> returned{false};
    auto *worker = new Worker([&] {
        gate.acquire();
        returned = true;
        return ApiResult{ApiSuccess{Json::object()}};
    });
    worker->start();
    // The delete below blocks this thread until the call returns, so another thread has to open
    // the gate. Whichever comes first, returned must be true once delete is done.
    std::thread releaser([&gate] { gate.release(); });
    delete worker;
    QVERIFY(returned);
    releaser.join();
}

// At the latest when the application quits: an owner that goes stops its calls, and waits for
// them, so that no call is left inside the network stack while Qt is torn down.
void TestWorker::owner_destroyed_stops_its_service_calls()
{
    QTcpServer silent; // takes connections and never answers, not even the TLS handshake
    // No port is given, so the system picks a free one, and serverPort() puts it into the URL.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString url = QString("https://127.0.0.1:%1/users/me").arg(silent.serverPort());
    QPointer<Worker> worker;
    QString message;
    {
        QObject owner;
        WorkerTracker tracker(&owner);
        worker = tracker.start(
            [url] {
                const api::HttpReply reply = api::HttpTransport(api::TIMEOUT_MS).get(url, {});
                return ApiResult{ApiError{reply.status, QString::fromUtf8(reply.body)}};
            },
            nullptr, [&message](int, const QString &text) { message = text; });
        // Waits for the connection so that the owner is destroyed while a request is truly in
        // flight, not before it has begun.
        QVERIFY(silent.waitForNewConnection(10000));
        QCOMPARE(NetworkThreads::running(), 1);
    }
    // No events are pumped between the end of the scope and these checks, so the stopping, the
    // waiting and the deletion of the worker must all happen inside the destructors.
    QCOMPARE(NetworkThreads::running(), 0);
    QVERIFY2(worker.isNull(), "the stopped worker was not cleaned up with its owner");
    QVERIFY2(message.isEmpty(), "a result reached an owner that is gone");
}

// The end of the application stops the calls of every owner at once, before waiting for any,
// and a call that starts after that is stopped before it sends anything.
void TestWorker::closing_stops_every_call_at_once()
{
    QTcpServer silent; // takes connections and never answers, not even the TLS handshake
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString url = QString("https://127.0.0.1:%1/users/me").arg(silent.serverPort());
    const auto call = [url] {
        const api::HttpReply reply = api::HttpTransport(api::TIMEOUT_MS).get(url, {});
        return ApiResult{ApiError{reply.status, QString::fromUtf8(reply.body)}};
    };
    QObject first_owner;
    QObject second_owner;
    WorkerTracker first(&first_owner);
    WorkerTracker second(&second_owner);
    QStringList messages;
    const auto note = [&messages](int, const QString &text) { messages << text; };
    first.start(call, nullptr, note);
    second.start(call, nullptr, note);
    // Both calls are under way: each has connected.
    testenv::wait_until([&silent] {
        // Connections are never taken from the server, so their sockets stay its children and can
        // be counted. Each poll blocks for at most 10 ms.
        silent.waitForNewConnection(10);
        return silent.findChildren<QTcpSocket *>().size() >= 2;
    });

    NetworkThreads::abort_all();
    QVERIFY(NetworkThreads::wait_until_idle(QDeadlineTimer(QDeadlineTimer::Forever)));
    // The network threads being idle is not enough: the results still have to be handled through
    // the event loop. Both owners are alive here, so each gets its "cancelled" error, unlike an
    // owner that was destroyed.
    testenv::wait_until([&] { return first.is_idle() && second.is_idle(); });
    QCOMPARE(messages.size(), 2);
    for (const QString &message : std::as_const(messages))
        QVERIFY2(message.contains("cancelled"), qPrintable(message));

    const int connections = silent.findChildren<QTcpSocket *>().size();
    first.start(call, nullptr, note);
    testenv::wait_until([&first] { return first.is_idle(); });
    QVERIFY2(messages.last().contains("cancelled"), qPrintable(messages.last()));
    // Gives a stray connection 100 ms to show up before the count is compared with the one taken
    // before the late call.
    silent.waitForNewConnection(100);
    QCOMPARE(silent.findChildren<QTcpSocket *>().size(), connections);
}

// Supplies main() with the application object that event delivery needs. The moc output is
// included after it because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestWorker)
#include "test_worker.moc"
