#pragma once

#include "ui/workers/AccountGuard.h"
#include "ui/workers/WorkerTracker.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

// How often and for how long an order is checked by itself.
struct PaymentPacing
{
    int interval_ms = 3000;
    int limit_ms = 10 * 60 * 1000;
};

// The pay queries of one order while a payment dialog is open: one at a time, the next one an
// interval after the last answer, for a limited time; and one at once when the user asks. The
// account the order was made by is taken when the watch is made: once it has been logged out,
// nothing more is asked and no answer counts.
class PaymentWatch : public QObject
{
    Q_OBJECT
public:
    enum class Outcome
    {
        Paid,
        Unpaid, // the service answered that no payment has arrived yet
        Failed  // no answer about the order (network, the service's own fault, the login)
    };

    using Pacing = PaymentPacing;

    explicit PaymentWatch(const QString &trade_no, Pacing pacing = {}, QObject *parent = nullptr);

    // What a refused pay query says about the order, by the service's code (a successful
    // query means paid).
    static Outcome outcome_of_error(int code);

    // An order without a trade number cannot be asked about.
    bool can_check() const { return !_trade_no.isEmpty(); }
    // The checks by themselves run (started, neither ended nor past the time limit).
    bool is_watching() const { return _watching; }

    // Starts the checks by themselves; the time limit counts from here.
    void start();
    // Asks nothing more; a query in flight is stopped and its answer dropped.
    void stop();
    // The user asks: the query in flight answers, or a new one goes at once. After the time
    // limit, this starts the checks by themselves once more.
    void check_now();

Q_SIGNALS:
    // `asked`: the user was waiting for this answer. After Paid nothing more is asked.
    void answered(PaymentWatch::Outcome outcome, bool asked);
    // The time limit has passed without a payment; only the user's check is left.
    void gave_up();
    // The order's account has been logged out; nothing more is asked.
    void account_left();

private:
    void _query();
    void _on_answer(Outcome outcome);
    void _schedule();
    bool _still_the_account();
    void _end();

    const QString _trade_no;
    const Pacing _pacing;
    const AccountGuard _account;
    QTimer _timer;
    QDeadlineTimer _deadline;
    bool _started = false;
    bool _watching = false;
    bool _ended = false; // paid, stopped or logged out
    bool _asked = false;
    QPointer<Worker> _running;
    WorkerTracker _workers{this};
};
