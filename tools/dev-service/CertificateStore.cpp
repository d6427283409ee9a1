/*
 * Sets up a small two-level chain of PEM files on disk. prepare() makes the folder, loads or
 * creates the CA into _ca and _ca_key, then tests the stored server pair against that CA and
 * issues a new pair when a test fails. This order is needed because the test verifies with _ca and
 * issuing signs with _ca_key. The free helpers wrap the OpenSSL and file calls and turn their
 * failures into std::runtime_error through fail(). Those errors reach the caller of prepare(),
 * except while the server pair is tested, where an unreadable file only leads to a new one.
 */
#include "CertificateStore.h"

#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace devservice {
namespace {

namespace fs = std::filesystem;

// These values are in seconds, the unit of the offsets that X509_gmtime_adj takes.
constexpr long DAY = 24L * 60 * 60;
constexpr long CA_LIFETIME = 3650 * DAY;
constexpr long SERVER_LIFETIME = 825 * DAY;
constexpr long RENEW_MARGIN = DAY;
// New certificates start an hour in the past, so a client whose clock runs slightly behind does
// not reject them as not yet valid.
constexpr long CLOCK_SKEW = 60L * 60;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what);
}

FilePtr open_for_reading(const std::string &path)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        fail("cannot read " + path);
    return file;
}

X509Ptr read_certificate(const std::string &path)
{
    const FilePtr file = open_for_reading(path);
    X509Ptr cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    if (!cert)
        fail(path + " is not a PEM certificate");
    return cert;
}

EvpPkeyPtr read_key(const std::string &path)
{
    const FilePtr file = open_for_reading(path);
    EvpPkeyPtr key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key)
        fail(path + " is not a PEM private key");
    return key;
}

// Writes through a temporary file and a rename, so that a crash never leaves half a file.
template <typename Writer> void write_pem(const std::string &path, mode_t mode, Writer write)
{
    // The temporary file sits beside its target, so the rename stays within one file system and
    // replaces the target in a single step.
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        fail("cannot write " + temp);
    ::fchmod(fd, mode); // an existing file keeps its old mode otherwise
    FilePtr file(::fdopen(fd, "wb"));
    if (!file) {
        ::close(fd);
        fail("cannot write " + temp);
    }
    const bool written = write(file.get()) == 1;
    // fclose flushes what is still buffered, so a full disk may show up only here. release() gives
    // up ownership first, otherwise FilePtr would close the file a second time.
    const bool closed = std::fclose(file.release()) == 0;
    // The rename runs only after both the write and the close succeeded, so on failure the old
    // file at the path stays as it was.
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        fail("cannot write " + path);
    }
}

void write_certificate(const std::string &path, X509 *cert)
{
    write_pem(path, 0644, [cert](FILE *f) { return PEM_write_X509(f, cert); });
}

void write_key(const std::string &path, EVP_PKEY *key)
{
    // No cipher and no passphrase are given, so the key is stored unencrypted and read_key can
    // load it unattended. Mode 0600 is what keeps other users out.
    write_pem(path, 0600, [key](FILE *f) {
        return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

EvpPkeyPtr new_key()
{
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        fail("cannot generate a key");
    return key;
}

void set_random_serial(X509 *cert)
{
    BignumPtr serial(BN_new());
    // 127 bits fit into 16 bytes with the top bit clear, so the serial is never negative and stays
    // below the 20 octets X.509 allows.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)))
        fail("cannot choose a serial number");
}

X509NamePtr make_name(const char *common_name)
{
    X509NamePtr name(X509_NAME_new());
    // The first -1 lets OpenSSL measure the string; the -1 and 0 after it append the entry at the
    // end as a component of its own, so the order of the calls is the order in the name.
    const auto add = [&name](const char *field, const char *value) {
        return X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char *>(value), -1, -1,
                                          0) == 1;
    };
    if (!name || !add("O", "Tarvelo development") || !add("CN", common_name))
        fail("cannot build a certificate name");
    return name;
}

void add_extension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    // The context tells OpenSSL which certificates to derive values from: "hash" uses the public
    // key of cert, and "keyid" copies the key identifier of issuer. Both must therefore already
    // hold that data when the extension is added.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        fail(std::string("cannot add the certificate extension ") + value);
}

// A certificate with everything but the extensions and the signature.
X509Ptr new_certificate(EVP_PKEY *key, const char *common_name, X509_NAME *issuer, long lifetime)
{
    X509Ptr cert(X509_new());
    const X509NamePtr subject = make_name(common_name);
    // Version numbers count from zero, so 2 means X.509 v3, which extensions require. Without an
    // issuer the subject is used for both names, as a self-signed CA needs.
    if (!cert || X509_set_version(cert.get(), 2) != 1 ||
        X509_set_subject_name(cert.get(), subject.get()) != 1 ||
        X509_set_issuer_name(cert.get(), issuer ? issuer : subject.get()) != 1 ||
        X509_set_pubkey(cert.get(), key) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -CLOCK_SKEW) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetime))
        fail("cannot build a certificate");
    set_random_serial(cert.get());
    return cert;
}

// Must come after the last change to the certificate, since the signature covers the extensions
// too. X509_sign returns the signature's length, so success is any positive number and not just 1.
void sign(X509 *cert, EVP_PKEY *key)
{
    if (X509_sign(cert, key, EVP_sha256()) <= 0)
        fail("cannot sign a certificate");
}

// With the error code overload, a path that cannot be examined counts as absent instead of
// throwing.
bool exists(const std::string &path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// The only names the CA may vouch for: were its key ever to leak, it could not be used to pass
// for any other site.
constexpr char PERMITTED_NAMES[] =
    "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255";

// Tests for presence only, not for content, so an edit to PERMITTED_NAMES reaches a CA when it is
// created and does not replace one that already has constraints.
bool has_name_constraints(X509 *cert)
{
    return X509_get_ext_by_NID(cert, NID_name_constraints, -1) >= 0;
}

} // namespace

CertificateStore::CertificateStore(std::string dir) : _dir(std::move(dir)) {}

void CertificateStore::prepare()
{
    std::error_code ec;
    if (!fs::is_directory(_dir, ec)) {
        if (!fs::create_directories(_dir, ec))
            fail("cannot create the data folder " + _dir + ": " + ec.message());
        // Only a folder created here is restricted to its owner; an existing one keeps its
        // permissions.
        fs::permissions(_dir, fs::perms::owner_all, ec);
    }
    _load_or_create_ca();
    // When the CA was just replaced, the old server certificate fails the signature test, so both
    // levels are renewed in the same run.
    if (!_server_certificate_usable())
        _issue_server_certificate();
}

void CertificateStore::_load_or_create_ca()
{
    const bool have_cert = exists(ca_path());
    const bool have_key = exists(ca_key_path());
    if (have_cert && have_key) {
        _ca = read_certificate(ca_path());
        _ca_key = read_key(ca_key_path());
        // With a foreign key, the server certificates signed here would not verify against the CA
        // file that clients read.
        if (X509_check_private_key(_ca.get(), _ca_key.get()) != 1)
            fail(ca_key_path() + " does not belong to " + ca_path());
        // A CA without constraints does not return here: control leaves this branch and goes on to
        // the creation code below, which overwrites both files.
        if (has_name_constraints(_ca.get()))
            return;
        // Clients read the CA file at their start, so they take the new one from the same path.
        std::cout << "The CA in " << _dir
                  << " could vouch for any site; it is replaced by one for 127.0.0.1 and "
                     "localhost only"
                  << std::endl;
    } else if (have_cert || have_key) {
        // Never replace half a CA: clients may already trust the certificate that is there.
        fail("only one of " + ca_path() + " and " + ca_key_path() +
             " exists; remove it to create a new CA");
    }

    _ca_key = new_key();
    _ca = new_certificate(_ca_key.get(), "Tarvelo Dev Service CA", nullptr, CA_LIFETIME);
    X509 *ca = _ca.get();
    // A path length of 0 lets this CA sign server certificates but no further CA below it.
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca, ca, NID_name_constraints, PERMITTED_NAMES);
    // The subject key identifier has to precede the authority one: the CA is its own issuer, so
    // the next call looks up the identifier added here.
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    add_extension(ca, ca, NID_authority_key_identifier, "keyid:always");
    sign(ca, _ca_key.get());
    write_key(ca_key_path(), _ca_key.get());
    write_certificate(ca_path(), ca);
}

bool CertificateStore::_server_certificate_usable() const
{
    if (!exists(server_cert_path()) || !exists(server_key_path()))
        return false;
    try {
        const X509Ptr cert = read_certificate(server_cert_path());
        const EvpPkeyPtr key = read_key(server_key_path());
        // For example, a certificate with 20 hours left ends before now plus 24 hours and is
        // issued again, while one with 30 hours left is kept.
        std::time_t renew_at = std::time(nullptr) + RENEW_MARGIN;
        // X509_verify checks the signature only, so expiry and names need tests of their own.
        // X509_cmp_time returns 0 on an error, which counts as not usable as well.
        return X509_check_private_key(cert.get(), key.get()) == 1 &&
               X509_verify(cert.get(), X509_get0_pubkey(_ca.get())) == 1 &&
               X509_cmp_time(X509_get0_notAfter(cert.get()), &renew_at) > 0 &&
               X509_check_ip_asc(cert.get(), "127.0.0.1", 0) == 1 &&
               X509_check_host(cert.get(), "localhost", 0, 0, nullptr) == 1;
    } catch (const std::runtime_error &) {
        return false; // unreadable: issue a fresh one
    }
}

void CertificateStore::_issue_server_certificate()
{
    const EvpPkeyPtr key = new_key();
    // The issuer name must equal the CA's subject, since clients use it to find the CA that signed
    // this certificate.
    const X509Ptr cert =
        new_certificate(key.get(), "localhost", X509_get_subject_name(_ca.get()), SERVER_LIFETIME);
    X509 *ca = _ca.get();
    add_extension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), ca, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), ca, NID_ext_key_usage, "serverAuth");
    // These names have to stay within PERMITTED_NAMES and include the two that
    // _server_certificate_usable asks for, otherwise clients reject the certificate or each start
    // issues a new one.
    add_extension(cert.get(), ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add_extension(cert.get(), ca, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
    sign(cert.get(), _ca_key.get());
    // If the run stops between these two writes, the new key does not match the old certificate,
    // and the next prepare() notices this and issues a new pair.
    write_key(server_key_path(), key.get());
    write_certificate(server_cert_path(), cert.get());
}

} // namespace devservice
