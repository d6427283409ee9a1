/*
 * Runs the weekly geo update from start to finish against local services and checks which pair of
 * geoip.dat and geosite.dat is in use afterwards. A case usually puts an old pair in use, points
 * TARVELO_GEO_URL at a service, runs one check through run_update and judges it by the outcome and
 * by the pair folders on disk. The URL override has to be alive while the check runs. One HTTPS
 * server is shared by the cases, so init clears its routes and its request list, and Pair supplies
 * both the files and the hash list that has to match them.
 */
#include "TestPaths.h"
#include "support/EngineTestUtils.h"
#include "support/EnvOverride.h"
#include "support/HttpsTestServer.h"
#include "support/LocalAccountService.h"
#include "support/Prerequisite.h"
#include "support/PrivateDconf.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/VlessServer.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/core/ConnectWorker.h"
#include "tunnel/core/VpnManager.h"
#include "tunnel/geo/GeoFormat.h"
#include "tunnel/geo/UpdatedPairs.h"
#include "tunnel/geoupdate/GeoUpdater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using engine_test::last_state;

namespace {

// Upper limit in milliseconds for each wait, not a delay: a wait ends as soon as its condition
// holds.
constexpr int WAIT_MS = 40000;

// Ways an offered pair can go bad. Some change the bytes or the hash list, some the server's
// answers, and one the disk the pair is written to.
enum class Fault
{
    WrongHash,
    TruncatedFile,
    RefusedByTheCore,
    OverTheCap,
    SecondFileFails,
    SecondFileCannotBeWritten,
};

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// in the caller.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string hex_sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// A pair of the test's own that the core takes.
struct Pair
{
    QByteArray geoip;
    QByteArray geosite;

    // Only the geoip half depends on the range, which is how the old pair and the offered one
    // differ. The parsed range is dereferenced unchecked, so it has to be a valid CIDR.
    static Pair with_mainland(const QString &range)
    {
        return {geo::encode_geoip_list({{"PRIVATE", {*geo::parse_cidr("10.0.0.0/8")}},
                                        {"CN", {*geo::parse_cidr(range)}}}),
                geo::encode_geosite_list({{"CN", {{geo::DomainType::Suffix, "cn"}}}})};
    }

    // Hashes the bytes as they are at the time of the call, in the two-space layout of sha256sum.
    // A case that alters a file afterwards has to call it again, or the list no longer matches.
    std::string sums() const
    {
        return hex_sha256(geoip) + "  geoip.dat\n" + hex_sha256(geosite) + "  geosite.dat\n";
    }
};

geo::UpdatedPairs updated_pairs()
{
    return geo::UpdatedPairs(xray::updated_pairs_dir());
}

// The folders of the update's pairs on disk.
QStringList pair_folders()
{
    // Counts staged folders as well as the current one, so a half-finished pair shows up as a
    // second entry.
    return QDir(xray::updated_pairs_dir()).entryList({"pair-*"}, QDir::Dirs);
}

} // namespace

// Lets Qt Test carry a Fault in a data column. The macro has to stand at global scope and before
// the first use of the column.
Q_DECLARE_METATYPE(Fault)

class TestGeoUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void the_service_pair_replaces_the_old_one_once_a_week();
    void a_fault_leaves_the_old_pair_in_use_data();
    void a_fault_leaves_the_old_pair_in_use();
    void goes_through_the_tunnel_while_connected();

private:
    // Puts a pair in use as an earlier update would have.
    QString install_old_pair();
    // Runs one check through the updater; the kind of its outcome.
    geo_update::Outcome::Kind run_update(VpnManager &manager);

    // Declared before the server that is given its files, so it is destroyed after it.
    TestCertificates _certs;
    std::unique_ptr<HttpsTestServer> _server;
    std::unique_ptr<VpnManager> _manager;
    Pair _old = Pair::with_mainland("127.2.0.0/16");
};

void TestGeoUpdate::initTestCase()
{
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    qputenv("TARVELO_CA_FILE", _certs.ca_file().toLocal8Bit());
    _server =
        std::make_unique<HttpsTestServer>(_certs.server_cert_file(), _certs.server_key_file());
}

void TestGeoUpdate::init()
{
    // Runs before each data row too, so no row sees the pairs or settings of the one before.
    QDir(testenv::home() + "/.vizurozu").removeRecursively();
    engine_test::install_user_xray_from(XRAY_SHIM_PATH);
    // One server for every case: one destroyed right after its start may never end its thread.
    _server->clear_routes();
    // The tunnel case counts the requests exactly, so those of earlier cases have to go.
    _server->clear_requests();
    _manager = std::make_unique<VpnManager>();
}

void TestGeoUpdate::cleanup()
{
    _manager.reset();
    // The trial's core never outlives the update.
    QVERIFY(engine_test::trial_core_processes().isEmpty());
}

QString TestGeoUpdate::install_old_pair()
{
    // Staging writes the pair and make_current puts it in use; both steps are needed. This must
    // not count as a check, since the cases run one right afterwards and expect it to start. A
    // failure aborts the whole program, because no case means anything without the old pair.
    QString error;
    const QString folder = updated_pairs().stage(_old.geoip, _old.geosite, &error);
    if (folder.isEmpty() || !updated_pairs().make_current(folder, &error))
        qFatal("cannot install the old pair: %s", qPrintable(error));
    return folder;
}

geo_update::Outcome::Kind TestGeoUpdate::run_update(VpnManager &manager)
{
    GeoUpdater updater(&manager);
    // Connected before check() so that an early signal is not lost.
    QSignalSpy finished(&updater, &GeoUpdater::finished);
    updater.check();
    // Tells "no check was due" (-1) apart from "started but never finished in time" (-2). Both are
    // cast to the outcome type so that callers can compare them like a real outcome.
    if (!updater.running())
        return geo_update::Outcome::Kind(-1);
    if (!finished.wait(WAIT_MS))
        return geo_update::Outcome::Kind(-2);
    return finished.first().first().value<geo_update::Outcome::Kind>();
}

void TestGeoUpdate::the_service_pair_replaces_the_old_one_once_a_week()
{
    const QString old_folder = install_old_pair();
    LocalAccountService service;
    QVERIFY(service.start());
    const EnvOverride url("TARVELO_GEO_URL", (service.url() + "/geo").toUtf8());

    QCOMPARE(run_update(*_manager), geo_update::Outcome::Kind::Installed);
    const std::optional<geo::Pair> pair = xray::find_geo_pair();
    QVERIFY(pair && pair->source == geo::Pair::Source::Updated);
    QVERIFY(pair->folder != old_folder);
    QVERIFY(pair->has_ip("CN") && pair->has_ip("PRIVATE") && pair->has_site("CN"));
    // The very files the service lists.
    const QByteArray sums =
        LocalAccountService::fetch(service.ca_file(), {service.url() + "/geo/sha256sums.txt"}).body;
    for (const char *name : {"geoip.dat", "geosite.dat"}) {
        // The digest is taken from the installed file and looked up in the service's list together
        // with its name, so two swapped files would fail as well.
        const QByteArray digest = QCryptographicHash::hash(read_file(pair->folder + "/" + name),
                                                           QCryptographicHash::Sha256)
                                      .toHex();
        QVERIFY2(sums.contains(digest + "  " + name), name);
    }
    QVERIFY(updated_pairs().last_check());

    // Within the week nothing is asked again.
    QCOMPARE(run_update(*_manager), geo_update::Outcome::Kind(-1));
}

void TestGeoUpdate::a_fault_leaves_the_old_pair_in_use_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("a wrong hash") << Fault::WrongHash;
    QTest::newRow("a truncated file") << Fault::TruncatedFile;
    QTest::newRow("a pair the core refuses") << Fault::RefusedByTheCore;
    QTest::newRow("an answer over the cap") << Fault::OverTheCap;
    QTest::newRow("the second file fails to arrive") << Fault::SecondFileFails;
    QTest::newRow("the second file cannot be written") << Fault::SecondFileCannotBeWritten;
}

void TestGeoUpdate::a_fault_leaves_the_old_pair_in_use()
{
    QFETCH(Fault, fault);
    const QString old_folder = install_old_pair();
    Pair offered = Pair::with_mainland("127.9.0.0/16");
    std::string sums = offered.sums();
    // Faults that lie in the data or on the disk are prepared here. The truncated file and the
    // failing second file keep good data and a good list; they are made below, in the server's
    // answers.
    switch (fault) {
    case Fault::WrongHash:
        // Only the geoip line is wrong; the geosite line is correct.
        sums = hex_sha256("something else") + "  geoip.dat\n" + hex_sha256(offered.geosite) +
               "  geosite.dat\n";
        break;
    case Fault::RefusedByTheCore:
        // Whole and as listed, but not a list the core can read.
        offered.geoip = QByteArray(4096, '\x7f');
        sums = offered.sums();
        break;
    case Fault::OverTheCap:
        // The padding alone is as large as the cap, so the file exceeds it by the length of the
        // original list. The sums are taken again, which leaves the size as the reason to refuse.
        offered.geoip.append(QByteArray(int(geo_update::MAX_FILE_BYTES), '\0'));
        sums = offered.sums();
        break;
    case Fault::SecondFileCannotBeWritten:
        // A directory already stands where geosite.dat should be written, so that write fails
        // after geoip.dat has arrived. The folder is derived from the bytes of both files, so they
        // must not change after this.
        QVERIFY(QDir().mkpath(updated_pairs().folder_for(offered.geoip, offered.geosite) +
                              "/geosite.dat"));
        break;
    default:
        break;
    }
    _server->reply("GET", "/geo/sha256sums.txt", 200, sums, "text/plain");
    if (fault == Fault::TruncatedFile) {
        const std::string whole = offered.geoip.toStdString();
        _server->route(
            "GET", "/geo/geoip.dat", [whole](const httplib::Request &, httplib::Response &res) {
                // Half of what the length promises, then the connection ends.
                res.set_content_provider(whole.size(), "application/octet-stream",
                                         [whole](size_t offset, size_t, httplib::DataSink &sink) {
                                             // The first call sends half of the bytes; the next
                                             // one starts at that offset and returns false, which
                                             // ends the answer short of its announced length.
                                             if (offset >= whole.size() / 2)
                                                 return false;
                                             sink.write(whole.data(), whole.size() / 2);
                                             return true;
                                         });
            });
    } else {
        _server->reply("GET", "/geo/geoip.dat", 200, offered.geoip.toStdString(),
                       "application/octet-stream");
    }
    if (fault == Fault::SecondFileFails)
        _server->reply("GET", "/geo/geosite.dat", 503, "busy", "text/plain");
    else
        _server->reply("GET", "/geo/geosite.dat", 200, offered.geosite.toStdString(),
                       "application/octet-stream");
    const EnvOverride url("TARVELO_GEO_URL", (_server->base_url() + "/geo").toUtf8());

    QCOMPARE(run_update(*_manager), geo_update::Outcome::Kind::Failed);
    QCOMPARE(updated_pairs().current(), old_folder);
    QCOMPARE(read_file(old_folder + "/geoip.dat"), _old.geoip);
    QCOMPARE(read_file(old_folder + "/geosite.dat"), _old.geosite);
    // The lookup the client itself uses has to agree with the record of the current pair.
    QCOMPARE(xray::find_geo_pair()->folder, old_folder);
    // Nothing of the refused pair is left.
    QCOMPARE(pair_folders(), QStringList{QFileInfo(old_folder).fileName()});
}

void TestGeoUpdate::goes_through_the_tunnel_while_connected()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
    VlessServer node(VlessServer::Transport::TcpNone, 20443);
    QString error;
    QVERIFY2(node.start(&error), qPrintable(error));
    // No old pair is installed in this case, so it also covers an update that starts from nothing.
    // The tunnel has to be up before the check, or the requests would not pass through it.
    QSignalSpy states(_manager.get(), &VpnManager::state_changed);
    _manager->start_connect(*VlessConfig::from_share_link(node.share_link("U")));
    QTRY_COMPARE_WITH_TIMEOUT(last_state(states), QString("CONNECTED"), WAIT_MS);

    const Pair offered = Pair::with_mainland("127.9.0.0/16");
    _server->reply("GET", "/geo/sha256sums.txt", 200, offered.sums(), "text/plain");
    _server->reply("GET", "/geo/geoip.dat", 200, offered.geoip.toStdString(),
                   "application/octet-stream");
    _server->reply("GET", "/geo/geosite.dat", 200, offered.geosite.toStdString(),
                   "application/octet-stream");
    const EnvOverride url("TARVELO_GEO_URL", (_server->base_url() + "/geo").toUtf8());
    QCOMPARE(run_update(*_manager), geo_update::Outcome::Kind::Installed);

    // The tunnel's core carried the three requests (the service is on loopback: direct).
    const QString port = QString::number(QUrl(_server->base_url()).port());
    // The log is polled because the core writes it in its own time. One line is enough, as a
    // single connection can carry several requests; the exact count is taken at the server below.
    QTRY_VERIFY_WITH_TIMEOUT(read_file(xray::log_paths().at(0))
                                     .count(("tcp:127.0.0.1:" + port + " [direct]").toUtf8()) >= 1,
                             WAIT_MS);
    QCOMPARE(_server->requests().size(), size_t(3));
    _manager->disconnect();
}

TARVELO_TEST_GUILESS_MAIN(TestGeoUpdate)
#include "test_geo_update.moc"
