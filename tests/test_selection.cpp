// The typed node of the selection room: read once from a record of the service's list, with
// whatever the record lacks or holds in the wrong type.
#include "api/Json.h"
#include "ui/selection/Node.h"

#include <QtTest>

using selection::Node;

class TestSelection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reads_a_record_data();
    void reads_a_record();
    void reads_a_list();
};

namespace {

constexpr char LINK[] = "vless://0b5c3c5e-1a2b-4c3d-8e9f-0a1b2c3d4e5f@node.test:8443#JP";

QString text_of(const Json &record)
{
    return QString::fromStdString(record.dump());
}

} // namespace

void TestSelection::reads_a_record_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("region");
    QTest::addColumn<bool>("real");
    QTest::addColumn<QString>("server"); // the link's server, "" when it gives no node
    QTest::newRow("number id, lower-case tag")
        << text_of({{"id", 7}, {"tag", "jp"}, {"url", LINK}}) << "7"
        << "JP" << true << "node.test";
    QTest::newRow("text id") << text_of({{"id", "7"}, {"tag", "HK"}, {"url", LINK}}) << "7"
                             << "HK" << true << "node.test";
    QTest::newRow("no tag: listed under OTHER") << text_of({{"id", 1}, {"url", LINK}}) << "1"
                                                << "OTHER" << true << "node.test";
    QTest::newRow("an empty tag is a tag") << text_of({{"id", 1}, {"tag", ""}}) << "1"
                                           << "" << false << "";
    QTest::newRow("a tag that is no text") << text_of({{"id", 1}, {"tag", 5}}) << "1"
                                           << "OTHER" << false << "";
    QTest::newRow("the smart entry") << text_of({{"id", -1}, {"tag", "智能"}}) << "-1"
                                     << "智能" << false << "";
    QTest::newRow("the smart entry's id with a link")
        << text_of({{"id", "-1"}, {"url", LINK}}) << "-1"
        << "OTHER" << false << "node.test";
    QTest::newRow("a link that gives no node: still real, not usable")
        << text_of({{"id", 2}, {"url", "vless://node.test:1"}}) << "2"
        << "OTHER" << true << "";
    QTest::newRow("an empty link") << text_of({{"id", 2}, {"url", ""}}) << "2"
                                   << "OTHER" << false << "";
    QTest::newRow("a link that is no text") << text_of({{"id", 2}, {"url", 9}}) << "2"
                                            << "OTHER" << false << "";
    QTest::newRow("no id") << text_of({{"url", LINK}}) << ""
                           << "OTHER" << true << "node.test";
    QTest::newRow("a null id") << text_of({{"id", nullptr}}) << ""
                               << "OTHER" << false << "";
    QTest::newRow("not an object") << text_of(Json::array({1, 2})) << ""
                                   << "OTHER" << false << "";
}

void TestSelection::reads_a_record()
{
    QFETCH(QString, record);
    QFETCH(QString, id);
    QFETCH(QString, region);
    QFETCH(bool, real);
    QFETCH(QString, server);
    const Node node = Node::from_record(Json::parse(record.toStdString()));
    QCOMPARE(node.id, id);
    QCOMPARE(node.region(), region);
    QCOMPARE(node.is_real(), real);
    QCOMPARE(node.is_smart(), id == QLatin1String("-1"));
    QCOMPARE(node.config.has_value(), !server.isEmpty());
    if (node.config) {
        QCOMPARE(node.config->server_address, server);
        QCOMPARE(node.config->server_port, 8443);
        // The configuration knows whose it is.
        QCOMPARE(node.config->id, id);
    }
}

void TestSelection::reads_a_list()
{
    const Json records = Json::array({{{"id", 1}, {"tag", "JP"}}, "junk", {{"id", "x"}}});
    const std::vector<Node> nodes = Node::from_records(records);
    QCOMPARE(nodes.size(), std::size_t(3));
    QCOMPARE(nodes[0].tag, QStringLiteral("JP"));
    QCOMPARE(nodes[1].id, QString());
    QCOMPARE(nodes[2].id, QStringLiteral("x"));
    QVERIFY(Node::from_records(Json::object()).empty());
    QVERIFY(Node::from_records(Json()).empty());
}

QTEST_MAIN(TestSelection)
#include "test_selection.moc"
