// The rules around node measurements that need no core: reading HEAD answers, which nodes a
// round covers, how often rounds run, what is kept of their results, the quality line of the
// rows, smart selection's pick, and when its failover leaves a node.
#include "api/Json.h"
#include "support/NodeListRows.h"
#include "tunnel/probe/Failover.h"
#include "tunnel/probe/NodeDelays.h"
#include "tunnel/probe/ProbeAnswer.h"
#include "tunnel/probe/ProbeExchange.h"
#include "tunnel/probe/ProbePacing.h"
#include "tunnel/probe/ProbePlan.h"
#include "ui/access/AccessibleFactory.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeQuality.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/pages/nodes/QualitySummary.h"

#include <QAccessible>
#include <QSet>
#include <QtTest>

#include <functional>
#include <utility>
#include <vector>

namespace {

// Puts the outcome of `take` into the words of the "result" column, so one string comparison
// covers kind, status and connection. The status and the keep flag are read for a complete answer
// alone: a 404 without a Connection header gives "404 keep".
QString describe(ProbeAnswer::Result result, const ProbeAnswer &answer)
{
    // Without a default branch, a kind added to the enum and not handled here would come out as a
    // status line.
    switch (result) {
    case ProbeAnswer::Result::Incomplete:
        return QStringLiteral("incomplete");
    case ProbeAnswer::Result::Malformed:
        return QStringLiteral("malformed");
    case ProbeAnswer::Result::Complete:
        break;
    }
    return QStringLiteral("%1 %2")
        .arg(answer.status())
        .arg(answer.keeps_connection() ? QStringLiteral("keep") : QStringLiteral("close"));
}

// The position of a word is the node's index, which the "chosen" column counts in: "JP HK" makes
// node 0 JP and node 1 HK. Repeated spaces add no region.
std::vector<QString> regions_of(const QString &spaced)
{
    std::vector<QString> regions;
    for (const QString &region : spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        regions.push_back(region);
    return regions;
}

// Any word other than "list" and "refresh" counts as a change of the world. The tables write
// "world", but a misspelt reason would end up here too, without an error.
ProbeReason reason_named(const QString &name)
{
    if (name == QLatin1String("list"))
        return ProbeReason::NodeList;
    if (name == QLatin1String("refresh"))
        return ProbeReason::Refresh;
    return ProbeReason::WorldChanged;
}

// One entry of a node list as the pickers and the page take it. The link is the same for each node
// unless given, so tests that tell nodes apart do it by id; an empty link makes a node that cannot
// be picked.
Json node(int id, const char *tag, const char *url = "vless://u@127.0.0.1:1")
{
    return Json{{"id", id}, {"url", url}, {"tag", tag}};
}

// Runs a round over `ids` and records the results: a number is a delay, "x" unreachable, "?" no
// result (still measuring until the round ends).
NodeDelays delays_of(const std::vector<std::pair<QString, QString>> &results)
{
    // The round has to name each id before a result comes, since `record` refuses a node outside
    // the round.
    NodeDelays delays;
    std::vector<NodeDelays::Node> round;
    for (const auto &[id, result] : results)
        round.push_back({id, QStringLiteral("vless://u@127.0.0.1:1")});
    delays.begin_round(round);
    for (const auto &[id, result] : results) {
        // Text that is neither "x", "?" nor a number would be recorded as a delay of 0 ms, because
        // `toInt` gives 0 when it fails.
        if (result == QLatin1String("x"))
            delays.record(id, std::nullopt);
        else if (result != QLatin1String("?"))
            delays.record(id, result.toInt());
    }
    // Ending the round turns each "?" from measuring into unmeasured, so the returned value has no
    // round under way.
    delays.end_round();
    return delays;
}

// Gathers the distinct ids that repeated picks give, so that a random choice can be compared with
// the exact set it may choose from. A null pick counts as id 0, which no node in these tests has.
QSet<int> ids_picked(const std::function<Json()> &pick, int times)
{
    QSet<int> ids;
    for (int i = 0; i < times; ++i) {
        const Json chosen = pick();
        ids.insert(chosen.is_null() ? 0 : chosen.at("id").get<int>());
    }
    return ids;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls the `_data` slot of the
// same name first to fill the table. A slot declared outside this section would not run as a test.
class TestProbeRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void reads_head_answers_data();
    void reads_head_answers();
    void head_request_names_path_and_host_data();
    void head_request_names_path_and_host();
    void covers_regions_evenly_data();
    void covers_regions_evenly();
    void paces_rounds_data();
    void paces_rounds();
    void keeps_results_for_the_current_links();
    void finds_the_fastest_within_a_tenth();
    void fails_over_data();
    void fails_over();
    void quality_line_data();
    void quality_line();
    void smart_pick_prefers_the_fastest_working_node();
    void smart_entry_follows_each_change_data();
    void smart_entry_follows_each_change();
    void rows_show_what_was_measured();
};

// Runs once, before the first test. `rows_show_what_was_measured` later reads the description of
// each row through these interfaces.
void TestProbeRules::initTestCase()
{
    // The rows' accessible interfaces, as the application installs them at start-up.
    access::install();
}

// "result" is written in the words of `describe`; "left" is what must remain in the buffer after
// the read. For malformed rows "left" is only a filler, as the test does not compare it.
void TestProbeRules::reads_head_answers_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QByteArray>("left");

    QTest::newRow("200, kept open") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n")
                                    << "200 keep" << QByteArray();
    // HTTP/1.1 keeps a connection open unless told otherwise, so an answer without a Connection
    // header counts as "keep".
    QTest::newRow("404 is an answer too")
        << QByteArray("HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n") << "404 keep" << QByteArray();
    QTest::newRow("no reason phrase")
        << QByteArray("HTTP/1.1 503\r\n\r\n") << "503 keep" << QByteArray();
    // The lower-case header name and the capital in the value check that both are compared without
    // regard to case.
    QTest::newRow("closes") << QByteArray("HTTP/1.1 200 OK\r\nconnection: Close\r\n\r\n")
                            << "200 close" << QByteArray();
    QTest::newRow("HTTP/1.0 closes by default")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << "200 close" << QByteArray();
    QTest::newRow("HTTP/1.0 asked to keep it")
        << QByteArray("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n") << "200 keep"
        << QByteArray();
    // One call has to read past the 100 and its blank line and report the 204 behind it; both
    // leave the buffer.
    QTest::newRow("interim answer passed over")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n") << "204 keep"
        << QByteArray();
    QTest::newRow("bare line feeds")
        << QByteArray("HTTP/1.1 200 OK\nServer: x\n\n") << "200 keep" << QByteArray();
    // Only the first answer is taken out. The 11 bytes of the next one stay at the front of the
    // buffer, ready for the following read.
    QTest::newRow("the next answer stays") << QByteArray("HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 40")
                                           << "200 keep" << QByteArray("HTTP/1.1 40");
    // An incomplete read leaves the buffer as it was, so more bytes can be appended and the whole
    // block read again.
    QTest::newRow("header block not whole yet")
        << QByteArray("HTTP/1.1 200 OK\r\nServer: x\r\n") << "incomplete"
        << QByteArray("HTTP/1.1 200 OK\r\nServer: x\r\n");
    QTest::newRow("another protocol")
        << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << "malformed" << QByteArray();
    // A valid number is not enough: the version has to be one this reader speaks, so the 200 here
    // does not count.
    QTest::newRow("HTTP/2 status line")
        << QByteArray("HTTP/2 200\r\n\r\n") << "malformed" << QByteArray();
    QTest::newRow("status out of range")
        << QByteArray("HTTP/1.1 999 What\r\n\r\n") << "malformed" << QByteArray();
    // Although a 1xx status, 101 is not passed over like 100: what follows it would no longer be
    // HTTP/1.1, so there is no final answer to wait for.
    QTest::newRow("switching protocols")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\n\r\n") << "malformed" << QByteArray();
    QTest::newRow("header line without a colon")
        << QByteArray("HTTP/1.1 200 OK\r\nbroken line\r\n\r\n") << "malformed" << QByteArray();
    // 2000 lines of 20 bytes make 40,000 bytes without a closing blank line. Without a bound on
    // the header block this would read as "incomplete", and the buffer could grow for as long as
    // the server sends.
    QTest::newRow("endless header block")
        << QByteArray("HTTP/1.1 200 OK\r\n") + QByteArray("X-Filler: abcdefgh\r\n").repeated(2000)
        << "malformed" << QByteArray();
}

void TestProbeRules::reads_head_answers()
{
    QFETCH(QByteArray, received);
    QFETCH(QString, result);
    QFETCH(QByteArray, left);

    ProbeAnswer answer;
    // `take` works on the buffer itself and removes what it has read, so `received` afterwards
    // holds the rest and not the row's input.
    const ProbeAnswer::Result got = answer.take(received);
    QCOMPARE(describe(got, answer), result);
    // What stays in the buffer after a malformed answer is left open here.
    if (got != ProbeAnswer::Result::Malformed)
        QCOMPARE(received, left);
}

// "start" holds the request line and the Host line together, which also fixes Host as the first
// header.
void TestProbeRules::head_request_names_path_and_host_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("start");

    // An address without a path still asks for "/", and Host has no port when the address names
    // none.
    QTest::newRow("base address") << "https://api.tarvelo.app"
                                  << QByteArray("HEAD / HTTP/1.1\r\nHost: api.tarvelo.app\r\n");
    // The %20 has to stay encoded: a decoded space would end the target early in the request line.
    // The port goes into Host, not into the target.
    QTest::newRow("path, query and port")
        << "https://127.0.0.1:8443/v1/ping?a=b%20c"
        << QByteArray("HEAD /v1/ping?a=b%20c HTTP/1.1\r\nHost: 127.0.0.1:8443\r\n");
    // The brackets stay in Host, as otherwise the colons of the address could not be told from the
    // one before the port.
    QTest::newRow("IPv6 literal") << "https://[::1]:9443/"
                                  << QByteArray("HEAD / HTTP/1.1\r\nHost: [::1]:9443\r\n");
}

void TestProbeRules::head_request_names_path_and_host()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, start);

    const QByteArray request = ProbeExchange::head_request(QUrl(url));
    QVERIFY2(request.startsWith(start), request.constData());
    // Both requests travel on one connection.
    QVERIFY(request.contains("\r\nConnection: keep-alive\r\n"));
    // The blank line ends the request. Without it the server would go on waiting for headers and
    // the measurement would get no answer.
    QVERIFY(request.endsWith("\r\n\r\n"));
}

// Regions take turns in the order they first appear, and each turn gives a region's next node in
// list order. "chosen" holds list indexes in the order they are picked, so the order is checked as
// well as the set.
void TestProbeRules::covers_regions_evenly_data()
{
    QTest::addColumn<QString>("regions");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("first"); // -1: none
    QTest::addColumn<QList<int>>("chosen");

    // JP holds 0 and 1, HK 2 and 4, US 3. The first turns give 0, 2, 3 and the second ones 1, 4;
    // the limit of 10 is not reached.
    QTest::newRow("everything, region by region")
        << "JP JP HK US HK" << 10 << -1 << QList<int>{0, 2, 3, 1, 4};
    // The first turns take 0 (JP), 5 (HK) and 7 (US). One place is left, and JP's second turn
    // fills it with 1.
    QTest::newRow("a crowded region gets no more than its turns")
        << "JP JP JP JP JP HK HK US" << 4 << -1 << QList<int>{0, 5, 7, 1};
    // Node 6 is in HK and uses up that region's first turn, so 0 and 7 follow and node 5 gets no
    // place.
    QTest::newRow("the selected node first, in its region's turn")
        << "JP JP JP JP JP HK HK US" << 3 << 6 << QList<int>{6, 0, 7};
    QTest::newRow("the selected node even at a limit of one")
        << "JP HK US" << 1 << 2 << QList<int>{2};
    QTest::newRow("a selected node past the list is ignored")
        << "JP HK" << 5 << 9 << QList<int>{0, 1};
    // The limit comes before the selected node: even a valid index 1 is not added when no node may
    // be measured.
    QTest::newRow("nothing at a limit of zero") << "JP HK" << 0 << 1 << QList<int>{};
}

void TestProbeRules::covers_regions_evenly()
{
    QFETCH(QString, regions);
    QFETCH(int, limit);
    QFETCH(int, first);
    QFETCH(QList<int>, chosen);

    // The -1 of the table has to become "no node" before the cast, since as a `size_t` it would be
    // a huge index.
    const std::vector<size_t> got =
        probe::choose_evenly(regions_of(regions), size_t(limit),
                             first < 0 ? std::nullopt : std::optional<size_t>(size_t(first)));
    QList<int> as_ints;
    for (const size_t index : got)
        as_ints << int(index);
    QCOMPARE(as_ints, chosen);
}

// The times are milliseconds on a clock the test supplies, so waits of minutes are checked without
// waiting.
void TestProbeRules::paces_rounds_data()
{
    QTest::addColumn<QStringList>("asks"); // "reason@ms"
    QTest::addColumn<QString>("allowed");  // one y or n per ask

    // At 599999 the wait is one millisecond short, for a refresh as well as for a list. The
    // refresh at 600000 is allowed and starts a new wait, which is why the list one millisecond
    // later is refused.
    QTest::newRow("list rounds ten minutes apart")
        << QStringList{"list@0", "list@599999", "refresh@599999", "refresh@600000", "list@600001"}
        << "ynnyn";
    // The world round at 1000 runs although a list round was just recorded, but the next has to
    // come 60,000 ms after it, at 61000. That one in turn holds back the list rounds until 661000,
    // ten minutes later.
    QTest::newRow("a resume or network change does not wait for them")
        << QStringList{"list@0",      "world@1000",  "world@60999",
                       "world@61000", "list@600000", "list@661000"}
        << "yynyny";
}

void TestProbeRules::paces_rounds()
{
    QFETCH(QStringList, asks);
    QFETCH(QString, allowed);

    ProbePacing pacing;
    QString got;
    for (const QString &ask : asks) {
        const ProbeReason reason = reason_named(ask.section(QLatin1Char('@'), 0, 0));
        const qint64 at = ask.section(QLatin1Char('@'), 1).toLongLong();
        // Only an allowed ask is recorded. Recording refused ones would start the wait afresh each
        // time, and frequent asks could then put off a round without end.
        const bool yes = pacing.allows(reason, at);
        if (yes)
            pacing.record(reason, at);
        got += yes ? QLatin1Char('y') : QLatin1Char('n');
    }
    QCOMPARE(got, allowed);
    // The limits do not depend on the asks above. The two kinds of round the application starts by
    // itself share the lower one.
    QCOMPARE(ProbePacing::node_limit(ProbeReason::NodeList), 64);
    QCOMPARE(ProbePacing::node_limit(ProbeReason::WorldChanged), 64);
    QCOMPARE(ProbePacing::node_limit(ProbeReason::Refresh), 500);
}

// Walks one `NodeDelays` through two rounds with a change of list in the middle of the second.
// Each step builds on the state the one before left, so the order of the blocks matters.
void TestProbeRules::keeps_results_for_the_current_links()
{
    NodeDelays delays;
    const std::vector<NodeDelays::Node> round = {
        {"1", "vless://a"}, {"2", "vless://b"}, {"3", "vless://c"}};
    delays.begin_round(round);
    // Starting a round marks its nodes without a figure as being measured; node 4 is not in the
    // round and stays unmeasured.
    QCOMPARE(delays.status("1").kind, ProbeStatus::Kind::Measuring);
    QCOMPARE(delays.status("4").kind, ProbeStatus::Kind::Unmeasured);
    QVERIFY(delays.record("1", 120));
    QVERIFY(delays.record("2", std::nullopt));
    QVERIFY2(!delays.record("4", 10), "a node outside the round");
    // A result shows as soon as it is recorded, while the round is still running.
    QCOMPARE(delays.status("1"), ProbeStatus::reachable(120));
    QCOMPARE(delays.status("2"), ProbeStatus::unreachable());
    delays.end_round();
    // Node 3 got no result. The end of the round has to take it out of the measuring state, or its
    // row would show a measurement that is no longer under way.
    QCOMPARE(delays.status("3").kind, ProbeStatus::Kind::Unmeasured);

    // A new round shows the old figure until the new one comes.
    delays.begin_round(round);
    QCOMPARE(delays.status("1"), ProbeStatus::reachable(120));
    // Node 3 has no older figure to show, so it goes back to measuring.
    QCOMPARE(delays.status("3").kind, ProbeStatus::Kind::Measuring);
    // A newer list without node 2, and node 1 with another link: neither figure is kept, and
    // a late result for a node that left the list is dropped.
    delays.retain({{"1", "vless://a2"}, {"3", "vless://c"}});
    // Nodes are matched by id and link together: id 1 is still in the list, but its 120 ms
    // belonged to the old link.
    QCOMPARE(delays.status("1").kind, ProbeStatus::Kind::Unmeasured);
    QCOMPARE(delays.status("2").kind, ProbeStatus::Kind::Unmeasured);
    // Changing the list does not end the round for a node that stayed with the same link.
    QCOMPARE(delays.status("3").kind, ProbeStatus::Kind::Measuring);
    QVERIFY(!delays.record("2", 50));
    // The late result was measured over the old link, so it must not be shown for the new one,
    // even though the id is still listed.
    QVERIFY(!delays.record("1", 50));
    QVERIFY(delays.record("3", 80));
    delays.end_round();
    QCOMPARE(delays.status("3"), ProbeStatus::reachable(80));
    QVERIFY(delays.has_delays());
}

void TestProbeRules::finds_the_fastest_within_a_tenth()
{
    // The best is 100, so the bound is 110: "c" is just inside and "d" at 111 just outside. "b"
    // and "e" have no delay to compare.
    const NodeDelays delays =
        delays_of({{"a", "100"}, {"b", "x"}, {"c", "110"}, {"d", "111"}, {"e", "?"}, {"f", "400"}});
    const QStringList all = {"a", "b", "c", "d", "e", "f"};
    QCOMPARE(delays.fastest(all), (QStringList{"a", "c"}));
    // Leaving out "a" happens before the best is found. The best is then 110 and the bound 121,
    // which lets "d" in.
    QCOMPARE(delays.fastest(all, {"a"}), (QStringList{"c", "d"}));
    QCOMPARE(delays.fastest({"b", "e"}), QStringList());
    // 0 ms is a real delay and not a sign for "no result". A tenth of it is nothing, so 1 ms is
    // already too slow.
    QCOMPARE(delays_of({{"a", "0"}, {"b", "1"}}).fastest({"a", "b"}), QStringList{"a"});
}

void TestProbeRules::fails_over_data()
{
    // "ms event": "follow A" (connected to A by smart selection; "follow" alone: to none),
    // "A ok" / "A x" (a round's result), "end" (the round ended; "end unhealthy": while the
    // tunnel's health check fails; told as "leave" or "stay"), "avoided" (the nodes not to go
    // to: "A,B", "-" for none), "reset".
    QTest::addColumn<QStringList>("steps");
    // One word for each "end" and each "avoided" step, in order; the other steps give no output.
    QTest::addColumn<QString>("told");

    QTest::newRow("one missed round is not enough")
        << QStringList{"0 follow A", "0 A x", "0 end"} << "stay";
    QTest::newRow("two in a row are")
        << QStringList{"0 follow A", "0 A x", "0 end", "60000 A x", "60000 end"} << "stay leave";
    // The misses are counted as 1, then 0 after the answer, then 1 again, so no round ends with
    // two.
    QTest::newRow("an answer in between starts the count over")
        << QStringList{"0 follow A", "0 A x", "0 end", "1 A ok", "1 end", "2 A x", "2 end"}
        << "stay stay stay";
    // The round at 1 says nothing about A, so its count stays at 1 and the miss at 2 makes it two.
    QTest::newRow("a round without its result breaks no row")
        << QStringList{"0 follow A", "0 A x", "0 end", "1 B ok", "1 end", "2 A x", "2 end"}
        << "stay stay leave";
    // A failing health check lowers the number of misses needed from two to one, but does not
    // replace the miss, as the next two rows show.
    QTest::newRow("a miss while the health check fails")
        << QStringList{"0 follow A", "0 A x", "0 end unhealthy"} << "leave";
    QTest::newRow("a failing health check with an answer is not enough")
        << QStringList{"0 follow A", "0 A ok", "0 end unhealthy"} << "stay";
    QTest::newRow("a failing health check without a result is not enough")
        << QStringList{"0 follow A", "0 B x", "0 end unhealthy"} << "stay";
    QTest::newRow("another node starts from no misses")
        << QStringList{"0 follow A", "0 A x", "0 end", "1 follow B", "2 B x", "2 end"}
        << "stay stay";
    // Following the node already followed must not clear its count, or reconnecting to a bad node
    // would put off leaving it.
    QTest::newRow("the same node followed again keeps its count")
        << QStringList{"0 follow A", "0 A x", "0 end", "1 follow A", "2 A x", "2 end"}
        << "stay leave";
    QTest::newRow("a node picked by hand is never left")
        << QStringList{"0 follow", "0 A x", "0 end unhealthy", "1 A x", "1 end"} << "stay stay";
    // The ten minutes include their first millisecond and not their last: a failure at 0 holds at
    // 599999 and is over at 600000. B answered and is not listed.
    QTest::newRow("a failed node is avoided for ten minutes")
        << QStringList{"0 A x", "0 B ok", "599999 avoided", "600000 avoided"} << "A -";
    QTest::newRow("an answer since does not take it back")
        << QStringList{"0 A x", "1000 A ok", "2000 avoided", "600000 avoided"} << "A -";
    // The second failure of A moves its end to 900000. B's, from 0, is over at 600000, which is
    // why only A is listed there.
    QTest::newRow("the latest failure counts")
        << QStringList{"0 A x", "0 B x", "300000 A x", "600000 avoided", "900000 avoided"} << "A -";
    // "-" shows that the failure at 0 is gone well within its ten minutes, and the last "stay"
    // that the miss before the reset no longer counts.
    QTest::newRow("reset forgets the failures and the count")
        << QStringList{"0 follow A", "0 A x",      "0 end", "1 reset",
                       "1 avoided",  "2 follow A", "2 A x", "2 end"}
        << "stay - stay";
}

// Plays the steps against one `Failover`, with the time taken from each step instead of a clock,
// and joins the replies into one line to compare.
void TestProbeRules::fails_over()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, told);

    Failover failover;
    QStringList got;
    for (const QString &step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        const qint64 at = words.at(0).toLongLong();
        // `value` gives an empty string for a word that is not there, where `at` would stop the
        // test; "follow" and "end" rely on this for their optional last word.
        const QString what = words.value(1);
        if (what == QLatin1String("follow")) {
            failover.follow(words.value(2));
        } else if (what == QLatin1String("end")) {
            const bool unhealthy = words.value(2) == QLatin1String("unhealthy");
            got << (failover.round_ended(unhealthy) ? QStringLiteral("leave")
                                                    : QStringLiteral("stay"));
        } else if (what == QLatin1String("avoided")) {
            // A set has no fixed order, so the ids are sorted before they are joined; otherwise
            // "A,B" could come out as "B,A".
            QStringList ids = failover.avoided(at).values();
            ids.sort();
            got << (ids.isEmpty() ? QStringLiteral("-") : ids.join(QLatin1Char(',')));
        } else if (what == QLatin1String("reset")) {
            failover.reset();
        } else {
            // Any other word is taken as a node's id, so nodes in the table cannot be called
            // "follow", "end", "avoided" or "reset".
            failover.note_result(what, words.value(2) == QLatin1String("ok"), at);
        }
    }
    QCOMPARE(got.join(QLatin1Char(' ')), told);
}

// The delays sit on both sides of each limit: 150, 300, 600 and 1200 ms each belong to the lower
// rating, so 149 has five stars and 150 four.
void TestProbeRules::quality_line_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");

    const int reachable = int(ProbeStatus::Kind::Reachable);
    QTest::newRow("0 ms") << reachable << 0 << "线路质量：★★★★★ 0 ms"
                          << "#ffb300";
    QTest::newRow("149 ms") << reachable << 149 << "线路质量：★★★★★ 149 ms"
                            << "#ffb300";
    QTest::newRow("150 ms") << reachable << 150 << "线路质量：★★★★☆ 150 ms"
                            << "#ffb300";
    QTest::newRow("299 ms") << reachable << 299 << "线路质量：★★★★☆ 299 ms"
                            << "#ffb300";
    QTest::newRow("300 ms") << reachable << 300 << "线路质量：★★★☆☆ 300 ms"
                            << "#ffb300";
    QTest::newRow("599 ms") << reachable << 599 << "线路质量：★★★☆☆ 599 ms"
                            << "#ffb300";
    QTest::newRow("600 ms") << reachable << 600 << "线路质量：★★☆☆☆ 600 ms"
                            << "#ffb300";
    QTest::newRow("1199 ms") << reachable << 1199 << "线路质量：★★☆☆☆ 1199 ms"
                             << "#ffb300";
    QTest::newRow("1200 ms") << reachable << 1200 << "线路质量：★☆☆☆☆ 1200 ms"
                             << "#ffb300";
    // One star is the lowest rating for a node that answered; however slow, it is not shown as a
    // timeout.
    QTest::newRow("4999 ms") << reachable << 4999 << "线路质量：★☆☆☆☆ 4999 ms"
                             << "#ffb300";
    // The delay means nothing for the kinds other than reachable, and the 0 given here must not
    // appear in the text. This is the only kind with the grey colour.
    QTest::newRow("unreachable") << int(ProbeStatus::Kind::Unreachable) << 0 << "线路质量：超时"
                                 << "#aaaaaa";
    QTest::newRow("being measured") << int(ProbeStatus::Kind::Measuring) << 0 << "线路质量：测速中…"
                                    << "#ffb300";
    QTest::newRow("not measured") << int(ProbeStatus::Kind::Unmeasured) << 0 << "线路质量：—"
                                  << "#ffb300";
}

void TestProbeRules::quality_line()
{
    QFETCH(int, kind);
    QFETCH(int, delay);
    QFETCH(QString, text);
    QFETCH(QString, colour);

    const ProbeStatus status{ProbeStatus::Kind(kind), delay};
    QCOMPARE(widgets::quality_text(status), text);
    QCOMPARE(widgets::quality_colour(status).name(), colour);
}

void TestProbeRules::smart_pick_prefers_the_fastest_working_node()
{
    // The entry with id -1 is the smart entry itself and node 4 has no link. Neither may be
    // picked, so -1 and 4 appear in none of the expected sets.
    const Json nodes = Json::array({Json{{"id", -1}, {"tag", "智能"}}, node(1, "JP"), node(2, "HK"),
                                    node(3, "US"), node(4, "SG", "")});
    // Makes a picker for `ids_picked`. The delays are copied into it, so it does not depend on how
    // long the argument lives; `nodes` is a local that outlives each picker.
    const auto smart = [&nodes](const NodeDelays &delays) {
        return [&nodes, delays] { return widgets::pick_smart_node(nodes, delays); };
    };
    // Enough draws to make a false failure negligible: with three equally likely nodes, a given
    // one stays out of 200 draws with a chance of (2/3)^200, about 6e-36.
    constexpr int TIMES = 200;

    // Nothing measured: any real node, as before.
    QCOMPARE(ids_picked(smart(NodeDelays()), TIMES), (QSet<int>{1, 2, 3}));
    // Equals share the load; a slower node is never taken.
    QCOMPARE(ids_picked(smart(delays_of({{"1", "100"}, {"2", "108"}, {"3", "300"}})), TIMES),
             (QSet<int>{1, 2}));
    // Reachable beats unmeasured; unmeasured beats known unreachable.
    QCOMPARE(ids_picked(smart(delays_of({{"1", "x"}, {"2", "900"}})), TIMES), QSet<int>{2});
    // Nodes 1 and 2 are known to be down, so the one nobody has measured is the better guess.
    QCOMPARE(ids_picked(smart(delays_of({{"1", "x"}, {"2", "x"}})), TIMES), QSet<int>{3});
    // Everything down: still a node, as the user asked to connect.
    QCOMPARE(ids_picked(smart(delays_of({{"1", "x"}, {"2", "x"}, {"3", "x"}})), TIMES),
             (QSet<int>{1, 2, 3}));

    // Failing over: another reachable node or none.
    const NodeDelays measured = delays_of({{"1", "100"}, {"2", "x"}, {"3", "250"}});
    // Node 1 is left out and node 2 is unreachable, which leaves node 3 however much slower it is.
    QCOMPARE(
        ids_picked([&] { return widgets::pick_fastest_real_node(nodes, measured, {"1"}); }, TIMES),
        QSet<int>{3});
    QCOMPARE(
        ids_picked([&] { return widgets::pick_fastest_real_node(nodes, measured, {"3"}); }, TIMES),
        QSet<int>{1});
    // Unlike the smart pick, this one does not fall back to unmeasured nodes: 2 and 3 are there,
    // but the answer is null, which `ids_picked` counts as 0.
    QCOMPARE(
        ids_picked(
            [&] {
                return widgets::pick_fastest_real_node(nodes, delays_of({{"1", "100"}}), {"1"});
            },
            TIMES),
        QSet<int>{0});
}

namespace {

// "100" a delay, "x" unreachable, "m" measuring, "-" unmeasured.
ProbeStatus status_of(const QString &text)
{
    if (text == "x")
        return ProbeStatus::unreachable();
    if (text == "m")
        return {ProbeStatus::Kind::Measuring, 0};
    if (text == "-")
        return {};
    return ProbeStatus::reachable(text.toInt());
}

} // namespace

void TestProbeRules::smart_entry_follows_each_change_data()
{
    // Steps "id=status" one after another, or "clear"; then what the smart entry shows.
    QTest::addColumn<QStringList>("steps");
    // In the notation of `status_of`, like the statuses in the steps.
    QTest::addColumn<QString>("best");
    // The summary has to find the next best among the nodes it still holds when the best one drops
    // out.
    QTest::newRow("the best node times out") << QStringList{"a=100", "b=200", "a=x"} << "200";
    QTest::newRow("the best gets slower") << QStringList{"a=100", "b=200", "a=300"} << "200";
    // Both a and b are at 100. Taking one away must not take the figure away with it, or c's 150
    // would show.
    QTest::newRow("one of two at the best leaves")
        << QStringList{"a=100", "b=100", "c=150", "a=-"} << "100";
    QTest::newRow("a faster one arrives") << QStringList{"a=100", "b=40"} << "40";
    // With no reachable node left, one being measured comes before one that is unmeasured.
    QTest::newRow("the last reachable leaves while one is measured")
        << QStringList{"a=100", "b=m", "a=-"} << "m";
    QTest::newRow("measured, then timed out") << QStringList{"a=m", "a=x"} << "x";
    QTest::newRow("nothing left") << QStringList{"a=100", "b=x", "c=m", "clear"} << "-";
    // Had the 100 survived the clearing, it would still be shown as the best instead of 300.
    QTest::newRow("set again after clearing") << QStringList{"a=100", "clear", "a=300"} << "300";
}

void TestProbeRules::smart_entry_follows_each_change()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, best);
    QualitySummary summary;
    // A plain copy of the last status set for each node, to check that keeping track of the best
    // does not disturb the single statuses.
    QHash<QString, ProbeStatus> all;
    for (const QString &step : steps) {
        if (step == "clear") {
            summary.clear();
            all.clear();
            continue;
        }
        const QStringList parts = step.split('=');
        summary.set(parts[0], status_of(parts[1]));
        all.insert(parts[0], status_of(parts[1]));
    }
    QCOMPARE(summary.best(), status_of(best));
    // Clearing empties the copy too, so in "nothing left" this loop has nothing to compare and
    // only the best is checked.
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        QCOMPARE(summary.status(it.key()), *it);
}

void TestProbeRules::rows_show_what_was_measured()
{
    NodesPage page(nullptr);
    const Json nodes = Json::array({node(1, "JP"), node(2, "HK"), node(3, "US"), node(4, "SG")});
    // The qualities are set before there are rows, so building the list has to pick them up. Node
    // 4 is given none and shows the dash.
    page.set_qualities({{"1", ProbeStatus::reachable(182)},
                        {"2", ProbeStatus::unreachable()},
                        {"3", {ProbeStatus::Kind::Measuring, 0}}});
    page.update_nodes(nodes, Json(), true);

    // The smart entry comes first, then the nodes in list order, so four nodes make five lines.
    const auto texts = [&page] {
        QStringList lines;
        for (const QModelIndex &row : testenv::node_rows(page))
            lines << testenv::quality_line(row);
        return lines;
    };
    // What a screen reader is told of each row begins with the line it paints; empty when so.
    const auto unsaid = [&page] {
        QStringList wrong;
        for (const QModelIndex &row : testenv::node_rows(page)) {
            const QString said =
                testenv::entry_interface(page, row)->text(QAccessible::Description);
            // Only the beginning is compared, as the description may go on after the quality line.
            // Both texts are returned so that a failure shows the difference.
            if (!said.startsWith(testenv::quality_line(row)))
                wrong << said + QStringLiteral(" / ") + testenv::quality_line(row);
        }
        return wrong.join('\n');
    };
    // The smart entry leads to the best node, so it shows that node's figure.
    QCOMPARE(texts(), (QStringList{"线路质量：★★★★☆ 182 ms", "线路质量：★★★★☆ 182 ms",
                                   "线路质量：超时", "线路质量：测速中…", "线路质量：—"}));
    QVERIFY2(unsaid().isEmpty(), qPrintable(unsaid()));
    const QModelIndex timed_out = testenv::node_row(page, "2");
    QCOMPARE(
        widgets::quality_colour(timed_out.data(NodeListModel::QualityRole).value<ProbeStatus>())
            .name(),
        QStringLiteral("#aaaaaa"));

    // A result arriving changes its row, and the smart entry when it is the new best: those
    // two rows say so, and nothing else changes.
    const NodeListModel &model = page.list_model();
    // The spies start after the list is filled, so they count only what the single results cause.
    // A reset would make views drop their selection and their indexes.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // 95 ms beats the 182 ms of node 1, so the smart entry changes along with the row of node 3.
    page.set_quality("3", ProbeStatus::reachable(95));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changes.count(), 2);
    // The first and last index of the signal are the same row: the change is announced for this
    // row alone, before that of the smart entry.
    QCOMPARE(changes.at(0).at(0).toModelIndex(), testenv::node_row(page, "3"));
    QCOMPARE(changes.at(0).at(1).toModelIndex(), testenv::node_row(page, "3"));
    QCOMPARE(changes.at(1).at(0).toModelIndex(), testenv::node_row(page, "-1"));
    QCOMPARE(changes.at(1).at(1).toModelIndex(), testenv::node_row(page, "-1"));
    QCOMPARE(texts(), (QStringList{"线路质量：★★★★★ 95 ms", "线路质量：★★★★☆ 182 ms",
                                   "线路质量：超时", "线路质量：★★★★★ 95 ms", "线路质量：—"}));
    QVERIFY2(unsaid().isEmpty(), qPrintable(unsaid()));
    // One that changes nothing the rows show changes no row; one below the best leaves the
    // smart entry alone.
    changes.clear();
    page.set_quality("3", ProbeStatus::reachable(95));
    QCOMPARE(changes.count(), 0);
    page.set_quality("4", ProbeStatus::reachable(400));
    // 400 ms is behind the best at 95, so only the row of node 4 has something new to show.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toModelIndex(), testenv::node_row(page, "4"));
    // Back to unmeasured, since the lines compared below expect the dash for node 4.
    page.set_quality("4", ProbeStatus());

    // A newer list keeps them; rows of a non-member show them too.
    page.update_nodes(nodes, Json(2), false);
    QCOMPARE(texts(), (QStringList{"线路质量：★★★★★ 95 ms", "线路质量：★★★★☆ 182 ms",
                                   "线路质量：超时", "线路质量：★★★★★ 95 ms", "线路质量：—"}));

    // Nothing reachable: the smart entry says so, or that a round is under way.
    page.set_qualities({{"2", ProbeStatus::unreachable()}});
    // Setting the qualities replaces the whole set. If node 3's 95 ms had stayed, the smart entry
    // would show it instead of the timeout.
    QCOMPARE(testenv::quality_line(testenv::node_row(page, "-1")),
             QStringLiteral("线路质量：超时"));
    // A node being measured comes before an unreachable one, since it may still turn out to
    // answer.
    page.set_quality("4", {ProbeStatus::Kind::Measuring, 0});
    QCOMPARE(testenv::quality_line(testenv::node_row(page, "-1")),
             QStringLiteral("线路质量：测速中…"));
    // An empty set takes the figures off all rows, the smart entry's included.
    page.set_qualities({});
    const QString none = QStringLiteral("线路质量：—");
    QCOMPARE(texts(), (QStringList{none, none, none, none, none}));
    QVERIFY2(unsaid().isEmpty(), qPrintable(unsaid()));
}

// Supplies `main` with the application object that `NodesPage` needs before it can be built. The
// generated code is included after it because a class with `Q_OBJECT` defined in a source file
// needs its moc output in the same file.
QTEST_MAIN(TestProbeRules)
#include "test_probe_rules.moc"
