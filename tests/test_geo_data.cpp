/*
 * Checks the code that encodes, reads, chooses and replaces the pair of lists, geoip.dat and
 * geosite.dat, that the tunnel core routes by. Lists made in memory are encoded and read back, and
 * the pair in the build's geo folder is probed with known addresses and names and then given to
 * the core, next to broken pairs. Small pairs written to temporary folders show which place wins
 * and how one update follows another. The remaining tests cover checksum lists and the time of the
 * next update. The tests share no state, so they can run alone or in any order.
 */
#include "TestPaths.h"
#include "support/Prerequisite.h"
#include "support/TestEnv.h"
#include "tunnel/AppLocation.h"
#include "tunnel/geo/GeoFormat.h"
#include "tunnel/geo/GeoPair.h"
#include "tunnel/geo/RouteLists.h"
#include "tunnel/geo/UpdatedPairs.h"
#include "tunnel/geoupdate/GeoSums.h"
#include "tunnel/geoupdate/GeoTrial.h"
#include "tunnel/geoupdate/GeoUpdater.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Lets an optional date be a column for addColumn() and QFETCH. The macro has to stand outside any
// namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(std::optional<QDateTime>)

using geo::Cidr;
using geo::DomainType;

namespace {

// A file that cannot be opened reads as empty bytes, not as an error.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces an existing file, which lets a test spoil one half
// of a good pair. A failed check here is recorded but returns only from this helper; the caller
// goes on.
void write_file(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives the raw bytes of an address, highest first, as geo::contains() is handed them: 4 for IPv4,
// 16 for IPv6. Whatever does not parse as IPv4 is treated as IPv6, so the text has to be a valid
// address.
QByteArray address(const QString &text)
{
    const QHostAddress parsed(text);
    if (parsed.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 value = parsed.toIPv4Address();
        QByteArray bytes;
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char((value >> shift) & 0xFF));
        return bytes;
    }
    const Q_IPV6ADDR value = parsed.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(value.c), 16);
}

// The ranges of one entry mix IPv4 and IPv6, so an address of either family can be looked up in
// the same list.
bool in_any(const std::vector<Cidr> &ranges, const QString &text)
{
    const QByteArray bytes = address(text);
    return std::any_of(ranges.begin(), ranges.end(),
                       [&bytes](const Cidr &cidr) { return geo::contains(cidr, bytes); });
}

// The result points into `list` and is valid only while that list lives unchanged. The code has to
// match in case too; null means there is no such entry.
const geo::GeoIp *entry(const std::vector<geo::GeoIp> &list, const QString &code)
{
    for (const geo::GeoIp &item : list) {
        if (item.code == code)
            return &item;
    }
    return nullptr;
}

// A pair of the test's own in `folder`: geoip with `ip_codes`, geosite with "CN".
void write_pair(const QString &folder, const QStringList &ip_codes)
{
    std::vector<geo::GeoIp> ip;
    for (const QString &code : ip_codes)
        ip.push_back({code, {*geo::parse_cidr("198.51.100.0/24")}});
    write_file(folder + "/geoip.dat", geo::encode_geoip_list(ip));
    write_file(folder + "/geosite.dat",
               geo::encode_geosite_list({{"CN", {{DomainType::Suffix, "example.cn"}}}}));
}

} // namespace

// QtTest calls a slot ending in _data first and then runs the slot of the same name without that
// ending once for each row; the others run once.
class TestGeoData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lists_survive_encoding();
    void rejects_broken_lists_data();
    void rejects_broken_lists();
    void shipped_pair_reads_back();
    void core_takes_the_shipped_pair_and_refuses_a_broken_one();
    void pair_is_taken_from_the_first_usable_place_data();
    void pair_is_taken_from_the_first_usable_place();
    void updated_pairs_switch_as_one();
    void reads_sha256_lists_data();
    void reads_sha256_lists();
    void update_is_due_once_a_week_data();
    void update_is_due_once_a_week();
};

void TestGeoData::lists_survive_encoding()
{
    // Covers both address families and an entry without ranges, which has to come back as an empty
    // entry and not be dropped.
    const std::vector<geo::GeoIp> ip = {
        {"CN", {*geo::parse_cidr("1.0.1.0/24"), *geo::parse_cidr("240e::/20")}},
        {"PRIVATE", {*geo::parse_cidr("10.0.0.0/8"), *geo::parse_cidr("::1/128")}},
        {"EMPTY", {}}};
    const auto ip_back = geo::decode_geoip_list(geo::encode_geoip_list(ip));
    QVERIFY(ip_back);
    // Checked before the loop, which indexes the decoded list by the size of the original.
    QCOMPARE(ip_back->size(), size_t(3));
    for (size_t i = 0; i < ip.size(); ++i) {
        QCOMPARE((*ip_back)[i].code, ip[i].code);
        QVERIFY((*ip_back)[i].cidrs == ip[i].cidrs);
    }
    QCOMPARE(geo::cidr_text(ip[0].cidrs[1]), QString("240e::/20"));

    // One domain of each of three types, one of them with non-ASCII characters, so that the
    // encoding of text is covered as well.
    const std::vector<geo::GeoSite> site = {{"CN",
                                             {{DomainType::Suffix, "cn"},
                                              {DomainType::Full, "www.例子.cn"},
                                              {DomainType::Keyword, "k"}}}};
    const auto site_back = geo::decode_geosite_list(geo::encode_geosite_list(site));
    QVERIFY(site_back);
    QCOMPARE(site_back->size(), size_t(1));
    QVERIFY((*site_back)[0].domains == site[0].domains);
    // The codes come in the order they were written, with the empty entry among them.
    QCOMPARE(geo::list_codes(geo::encode_geoip_list(ip)), QStringList({"CN", "PRIVATE", "EMPTY"}));
    // The hand-made entry the broken cases below spoil: { "CN", { 1.2.3.4/24 } }.
    const auto by_hand =
        geo::decode_geoip_list(QByteArray::fromHex("0a0e0a02434e12080a04010203041018"));
    QVERIFY(by_hand && by_hand->size() == 1);
    QCOMPARE(geo::cidr_text(by_hand->front().cidrs.at(0)), QString("1.2.3.4/24"));
}

void TestGeoData::rejects_broken_lists_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray whole = geo::encode_geoip_list({{"CN", {*geo::parse_cidr("1.0.1.0/24")}}});
    // With the last two bytes gone, the lengths written at the start promise more than there is.
    QTest::newRow("cut short") << whole.left(whole.size() - 2);
    // entry { code "CN", cidr { ip 3 bytes, prefix 8 } }
    QTest::newRow("three-byte address") << QByteArray::fromHex("0a0d0a02434e12070a030102031008");
    // entry { code "CN", cidr { ip 4 bytes, prefix 33 } }
    QTest::newRow("prefix too long") << QByteArray::fromHex("0a0e0a02434e12080a04010203041021");
    // Field numbers start at 1 in the protobuf wire format, so 0 can only come from damaged data.
    QTest::newRow("a field number 0") << QByteArray::fromHex("0205");
    QTest::newRow("a length past the end") << QByteArray::fromHex("0a7f0a02434e");
    // Each 0xFF says that another byte follows. A 64-bit varint takes ten bytes at most, so the
    // reader has to give up on these twelve instead of reading on.
    QTest::newRow("a varint that never ends") << QByteArray(12, char(0xFF));
}

void TestGeoData::rejects_broken_lists()
{
    QFETCH(QByteArray, bytes);
    // One fault refuses the whole list: the result is an empty optional, not the entries read
    // before it.
    QVERIFY(!geo::decode_geoip_list(bytes));
}

void TestGeoData::shipped_pair_reads_back()
{
    const QString folder = app_location::find("geo");
    QVERIFY2(!folder.isEmpty(), "the build has no geo folder");
    const auto ip = geo::decode_geoip_list(read_file(folder + "/geoip.dat"));
    const auto site = geo::decode_geosite_list(read_file(folder + "/geosite.dat"));
    QVERIFY(ip && site);

    const geo::GeoIp *mainland = entry(*ip, "CN");
    const geo::GeoIp *private_ranges = entry(*ip, "PRIVATE");
    QVERIFY(mainland && private_ranges);
    // The length of the stored address tells the family: 4 bytes are IPv4, and what remains after
    // the subtraction is counted as IPv6.
    const auto v4 = std::count_if(mainland->cidrs.begin(), mainland->cidrs.end(),
                                  [](const Cidr &cidr) { return cidr.ip.size() == 4; });
    const auto v6 = qsizetype(mainland->cidrs.size()) - v4;
    // Debian's snapshot of late 2019, joined where neighbours allow.
    QVERIFY2(v4 > 2000 && v4 < 20000, qPrintable(QString::number(v4)));
    // The bounds are wide on purpose: they catch a list that is nearly empty or far too large
    // without tying the test to an exact count.
    QVERIFY2(v6 > 500 && v6 < 20000, qPrintable(QString::number(v6)));
    // Public resolvers of mainland providers, and ones abroad.
    for (const char *inside : {"114.114.114.114", "223.5.5.5", "180.76.76.76", "240e::1"})
        QVERIFY2(in_any(mainland->cidrs, inside), inside);
    // The last two are private and loopback addresses. They belong to PRIVATE and must not turn up
    // among the mainland ranges.
    for (const char *outside :
         {"8.8.8.8", "1.1.1.1", "9.9.9.9", "2001:4860:4860::8888", "10.1.2.3", "127.0.0.1"})
        QVERIFY2(!in_any(mainland->cidrs, outside), outside);
    for (const char *always_direct : {"10.1.2.3", "172.20.0.1", "192.168.1.1", "127.0.0.1",
                                      "169.254.7.7", "::1", "fd00::1", "fe80::1"})
        QVERIFY2(in_any(private_ranges->cidrs, always_direct), always_direct);
    QVERIFY(!in_any(private_ranges->cidrs, "8.8.8.8"));

    QCOMPARE(site->size(), size_t(1));
    QCOMPARE(site->front().code, QString("CN"));
    const std::vector<geo::Domain> &names = site->front().domains;
    for (const char *name : {"cn", "taobao.com", "bilibili.com", "qq.com"})
        QVERIFY2(std::count(names.begin(), names.end(), geo::Domain{DomainType::Suffix, name}),
                 name);
    // The file has to match the list in the code entry by entry and in order, so a change to
    // domestic_domains() needs a geosite.dat built anew.
    QVERIFY(names == geo::domestic_domains());
    // Small: the mainland and the domestic list, not the world.
    QVERIFY(QFileInfo(folder + "/geoip.dat").size() < 1024 * 1024);
}

void TestGeoData::core_takes_the_shipped_pair_and_refuses_a_broken_one()
{
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    QTemporaryDir work;
    // The same trial serves three runs; only pair_folder changes between them, so a different
    // verdict comes from the pair alone.
    geo_update::Trial trial{XRAY_SHIM_PATH, app_location::find("geo"), work.path(), 10000, nullptr};
    QString why;
    QVERIFY2(geo_update::core_accepts(trial, &why), qPrintable(why));

    // A pair that reads as lists but lacks the mainland: a configuration naming it is refused.
    write_pair(work.filePath("no-mainland"), {"PRIVATE"});
    trial.pair_folder = work.filePath("no-mainland");
    QVERIFY(!geo_update::core_accepts(trial, &why));
    // A refusal has to come with a reason for the caller to pass on.
    QVERIFY(!why.isEmpty());
    write_file(work.filePath("garbage/geoip.dat"), QByteArray(4096, 'x'));
    // The geosite half is the good shipped one, which leaves the spoiled geoip.dat as the only
    // cause of the refusal.
    write_file(work.filePath("garbage/geosite.dat"),
               read_file(app_location::find("geo") + "/geosite.dat"));
    trial.pair_folder = work.filePath("garbage");
    QVERIFY(!geo_update::core_accepts(trial, &why));
}

void TestGeoData::pair_is_taken_from_the_first_usable_place_data()
{
    QTest::addColumn<QStringList>("present"); // which of own, updated, shipped hold a pair
    QTest::addColumn<QString>("broken");      // one whose geoip.dat is garbage
    QTest::addColumn<QString>("single");      // one that holds geoip.dat alone
    QTest::addColumn<QString>("used");
    QTest::newRow("all three") << QStringList{"own", "updated", "shipped"} << ""
                               << ""
                               << "own";
    QTest::newRow("updated over shipped") << QStringList{"updated", "shipped"} << ""
                                          << ""
                                          << "updated";
    // "own" holds geoip.dat without geosite.dat. Half a pair does not count, so the search moves
    // on to "updated" instead of mixing files from two places.
    QTest::newRow("own file alone") << QStringList{"updated", "shipped"} << ""
                                    << "own"
                                    << "updated";
    // Here both files exist but geoip.dat does not decode, so being present is not enough for a
    // place to be taken.
    QTest::newRow("own broken") << QStringList{"own", "updated", "shipped"} << "own"
                                << ""
                                << "updated";
    QTest::newRow("only shipped") << QStringList{"shipped"} << ""
                                  << ""
                                  << "shipped";
    // With no usable place the result is an empty optional, which the test turns into an empty
    // name.
    QTest::newRow("none") << QStringList{} << ""
                          << ""
                          << "";
}

void TestGeoData::pair_is_taken_from_the_first_usable_place()
{
    QFETCH(QStringList, present);
    QFETCH(QString, broken);
    QFETCH(QString, single);
    QFETCH(QString, used);
    QTemporaryDir work;
    for (const QString &place : present)
        write_pair(work.filePath(place), {"CN", "PRIVATE"});
    // Runs after the whole pairs are written and overwrites just geoip.dat, so geosite.dat in that
    // place stays good.
    if (!broken.isEmpty())
        write_file(work.filePath(broken + "/geoip.dat"), "\x0a\x7f garbage");
    // This geoip.dat is well formed, so the missing geosite.dat is the only thing that rules the
    // place out.
    if (!single.isEmpty())
        write_file(work.filePath(single + "/geoip.dat"), geo::encode_geoip_list({{"CN", {}}}));
    // The order of the members is the order of preference: own, then updated, then shipped.
    const geo::PairPlaces places{work.filePath("own"), work.filePath("updated"),
                                 work.filePath("shipped")};
    const std::optional<geo::Pair> pair = geo::find_pair(places);
    QCOMPARE(pair ? QFileInfo(pair->folder).fileName() : QString(), used);
    if (pair) {
        // Codes are found whatever their case: the pair was written with "CN" and is asked for
        // "cn".
        QVERIFY(pair->has_ip("cn") && pair->has_ip("PRIVATE") && pair->has_site("CN"));
        QVERIFY(!pair->has_ip("US"));
    }
}

void TestGeoData::updated_pairs_switch_as_one()
{
    QTemporaryDir work;
    // The folder does not exist yet; current() answers with an empty string, not an error.
    const geo::UpdatedPairs pairs(work.filePath("geo"));
    QCOMPARE(pairs.current(), QString());
    QString error;
    // stage() puts both files into a new folder and returns its path. It does not judge the
    // contents: "ip-1" is no list, yet it is accepted, so a pair has to be tried out before
    // make_current().
    const QString first = pairs.stage("ip-1", "site-1", &error);
    QVERIFY2(!first.isEmpty(), qPrintable(error));
    QCOMPARE(pairs.current(), QString()); // staged, not in use
    QVERIFY(pairs.make_current(first, &error));
    QCOMPARE(pairs.current(), first);

    const QString second = pairs.stage("ip-2", "site-2", &error);
    QVERIFY(pairs.make_current(second, &error));
    QCOMPARE(pairs.current(), second);
    QVERIFY2(QDir(first).exists(), "the pair in use until now stays for a core just starting");
    QCOMPARE(read_file(second + "/geoip.dat"), QByteArray("ip-2"));
    QCOMPARE(read_file(second + "/geosite.dat"), QByteArray("site-2"));

    const QString third = pairs.stage("ip-3", "site-3", &error);
    QVERIFY(pairs.make_current(third, &error));
    // Two pairs are kept, the one in use and the one before it. The switch to the second left the
    // first in place; the switch to the third removes the first and keeps the second.
    QVERIFY(!QDir(first).exists());
    QVERIFY(QDir(second).exists());
    pairs.discard(third); // the pair in use is never discarded
    QCOMPARE(pairs.current(), third);

    // "current" is data: a name that leads elsewhere is not followed.
    write_file(work.filePath("geo/current"), "../../elsewhere\n");
    QVERIFY(QDir().mkpath(work.filePath("elsewhere")));
    // A refused name gives the same answer as having no updated pair.
    QCOMPARE(pairs.current(), QString());

    QVERIFY(!pairs.last_check());
    const QDateTime when = QDateTime::fromString("2026-12-01T08:00:00Z", Qt::ISODate);
    QVERIFY(pairs.note_check(when, &error));
    // The time of the check is kept apart from the choice of pair: it is stored and read back
    // although no pair is current at this point. The expected value is wrapped because both sides
    // of QCOMPARE need one type.
    QCOMPARE(pairs.last_check(), std::optional<QDateTime>(when));
}

void TestGeoData::reads_sha256_lists_data()
{
    const QByteArray a(64, 'a');
    // Upper case on purpose: the hex digits of a digest are accepted in either case.
    const QByteArray b(64, 'B');
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("names"); // empty with valid false: refused
    QTest::addColumn<bool>("valid");
    QTest::newRow("sha256sum") << a + "  geoip.dat\n" + b + "  geosite.dat\n"
                               << QStringList{"geoip.dat", "geosite.dat"} << true;
    // sha256sum marks binary mode with an asterisk before the name. Neither that mark nor the
    // carriage return may end up in the name.
    QTest::newRow("binary mode, CRLF") << a + " *geoip.dat\r\n" + b + " *geosite.dat\r\n"
                                       << QStringList{"geoip.dat", "geosite.dat"} << true;
    // 63 digits instead of 64. One bad line refuses the whole list, so no file is checked against
    // half of it.
    QTest::newRow("short digest") << a.left(63) + "  geoip.dat\n" << QStringList{} << false;
    // Only plain file names are accepted, so a list cannot name something outside its own folder.
    QTest::newRow("a path") << a + "  ../geoip.dat\n" << QStringList{} << false;
    // With two digests for one name there is no telling which one holds, so neither is used.
    QTest::newRow("listed twice") << a + "  geoip.dat\n" + b + "  geoip.dat\n"
                                  << QStringList{} << false;
    // What arrives when a server answers with an error page in place of the list.
    QTest::newRow("markup") << QByteArray("<html>404</html>") << QStringList{} << false;
}

void TestGeoData::reads_sha256_lists()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, names);
    QFETCH(bool, valid);
    const auto sums = geo_update::parse_sums(text);
    QCOMPARE(sums.has_value(), valid);
    if (sums) {
        QCOMPARE(sums->keys(), names);
        // Digests are stored as raw bytes: the 64 hex digits become 32 bytes.
        QCOMPARE(sums->value("geoip.dat"), QByteArray::fromHex(QByteArray(64, 'a')));
    }
}

void TestGeoData::update_is_due_once_a_week_data()
{
    // A fixed time, so that the rows do not depend on the clock of the machine.
    const QDateTime now = QDateTime::fromString("2026-12-16T12:00:00Z", Qt::ISODate);
    QTest::addColumn<std::optional<QDateTime>>("last");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("due");
    QTest::newRow("never") << std::optional<QDateTime>() << now << true;
    QTest::newRow("an hour ago") << std::optional<QDateTime>(now.addSecs(-3600)) << now << false;
    QTest::newRow("six days ago") << std::optional<QDateTime>(now.addDays(-6)) << now << false;
    // The limit itself counts: exactly seven days is due, six days is not.
    QTest::newRow("a week ago") << std::optional<QDateTime>(now.addDays(-7)) << now << true;
    // A last check in the future means the clock has been set back since. Waiting for it to catch
    // up could put updates off for a long time, so one is due now.
    QTest::newRow("in the future") << std::optional<QDateTime>(now.addDays(2)) << now << true;
}

void TestGeoData::update_is_due_once_a_week()
{
    QFETCH(std::optional<QDateTime>, last);
    QFETCH(QDateTime, now);
    QFETCH(bool, due);
    // due() is given both times, so the rule is tested without a clock, a network or an updater
    // object.
    QCOMPARE(GeoUpdater::due(last, now), due);
}

TARVELO_TEST_GUILESS_MAIN(TestGeoData)
#include "test_geo_data.moc"
