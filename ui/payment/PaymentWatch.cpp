#include "ui/payment/PaymentWatch.h"

#include "api/ApiClient.h"

#include <algorithm>
#include <utility>

PaymentWatch::PaymentWatch(const QString &trade_no, Pacing pacing, QObject *parent)
    : QObject(parent), _trade_no(trade_no), _pacing(pacing)
{
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &PaymentWatch::_query);
}

PaymentWatch::Outcome PaymentWatch::outcome_of_error(int code)
{
    // The service refuses a query for an order that is not paid (yet). A refused or expired
    // login, a request that was too slow or too frequent, and every fault of the service or of
    // the way to it (-1, 5xx) say nothing about the order.
    static constexpr int NOT_ABOUT_THE_ORDER[] = {401, 403, 408, 410, 429};
    const bool refusal = code >= 400 && code < 500 &&
                         std::find(std::begin(NOT_ABOUT_THE_ORDER), std::end(NOT_ABOUT_THE_ORDER),
                                   code) == std::end(NOT_ABOUT_THE_ORDER);
    return refusal ? Outcome::Unpaid : Outcome::Failed;
}

void PaymentWatch::start()
{
    if (!can_check() || _watching)
        return;
    _started = true;
    _ended = false;
    _watching = true;
    _deadline.setRemainingTime(_pacing.limit_ms);
    // The user has only just been sent to pay: the first check waits an interval too.
    if (!_running)
        _timer.start(_pacing.interval_ms);
}

void PaymentWatch::stop()
{
    _end();
}

void PaymentWatch::check_now()
{
    if (!can_check() || _ended)
        return;
    _asked = true;
    if (_started && !_watching) {
        _watching = true;
        _deadline.setRemainingTime(_pacing.limit_ms);
    }
    // One query at a time: the one in flight is the answer the user waits for.
    if (_running)
        return;
    _timer.stop();
    _query();
}

void PaymentWatch::_query()
{
    if (_ended || _running)
        return;
    if (!_still_the_account())
        return;
    const QString trade_no = _trade_no;
    _running =
        _workers.start([trade_no] { return api::get_pay_query(trade_no); },
                       [this](const Json &) { _on_answer(Outcome::Paid); },
                       [this](int code, const QString &) { _on_answer(outcome_of_error(code)); });
}

void PaymentWatch::_on_answer(Outcome outcome)
{
    _running.clear();
    if (_ended || !_still_the_account())
        return;
    const bool asked = std::exchange(_asked, false);
    if (outcome == Outcome::Paid)
        _end();
    const QPointer<PaymentWatch> self(this);
    Q_EMIT answered(outcome, asked);
    // After the answer, so that the end of the checks is the last word.
    if (self && !_ended)
        _schedule();
}

void PaymentWatch::_schedule()
{
    if (!_watching)
        return;
    // No check starts after the limit.
    if (_deadline.remainingTime() < _pacing.interval_ms) {
        _watching = false;
        Q_EMIT gave_up();
        return;
    }
    _timer.start(_pacing.interval_ms);
}

bool PaymentWatch::_still_the_account()
{
    if (_account.is_current())
        return true;
    _end();
    Q_EMIT account_left();
    return false;
}

void PaymentWatch::_end()
{
    _ended = true;
    _watching = false;
    _asked = false;
    _timer.stop();
    if (_running)
        _running->abort();
}
