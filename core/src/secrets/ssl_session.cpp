// A worker's certificates through OpenSSL 3: a CA made for the one worker signs a server certificate for 127.0.0.1
// and localhost. Keys are P-256: instant to make, and every TLS 1.2/1.3 peer accepts them.
#include "vantoracore/ssl_session.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

namespace vantoracore {

namespace {

// One overload per OpenSSL type lets Own pick the matching free function, so a throw from fail()
// halfway through leaks nothing.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Own = std::unique_ptr<T, Free>;

[[noreturn]] void fail(const char* step) {
    // Takes the oldest queued error and then empties the queue, so leftovers do not show up in a
    // later failure. With nothing queued, the detail is just the step, as in "key: ".
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    if (code) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw CoreError(ErrorKind::Internal, QStringLiteral("The worker's certificates could not be made"),
                    QStringLiteral("%1: %2").arg(QString::fromLatin1(step), QString::fromLatin1(text)));
}

void check(int ok, const char* step) {
    // The calls checked here return 1 on success; zero and negative results both count as failure.
    if (ok != 1) fail(step);
}

Own<EVP_PKEY> make_key() {
    Own<EVP_PKEY> key(EVP_EC_gen("P-256"));
    if (!key) fail("key");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context is where "hash" finds the subject's public key and "keyid" finds the issuer's
    // identifier, so both must be set before the extension is built.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Own<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext) fail("extension");
    // Position -1 appends. The certificate takes a copy, so ext still frees its own object.
    check(X509_add_ext(cert, ext.get(), -1), "extension");
}

// A certificate for `key` named `common_name`, signed by `issuer` with `issuer_key` (itself when null).
Own<X509> make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca) {
    Own<X509> cert(X509_new());
    if (!cert) fail("certificate");
    // X.509 versions are stored counting from zero: 2 means version 3, which extensions require.
    check(X509_set_version(cert.get(), 2), "version");
    Own<BIGNUM> serial(BN_new());
    if (!serial) fail("serial");
    // Random, so no counter has to be kept. At most 127 bits fit in 16 bytes with the sign bit
    // clear.
    check(BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "serial");
    if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) fail("serial");
    // An hour back, so a worker whose clock is a little behind accepts it at once.
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600)) fail("validity");
    // Counted from now and not from the start date, so the whole span is VALID_DAYS plus one hour:
    // for 10 days, 241 hours.
    if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(SSLSessionManager::VALID_DAYS) * 86400L)) fail("validity");
    check(X509_set_pubkey(cert.get(), key), "public key");
    // Points into the certificate, so it is not freed here and the entries added below land in the
    // certificate directly.
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Vantora AI"), -1, -1, 0),
          "name");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0),
          "name");
    // Without an issuer the certificate stands in as its own, for the issuer name and for the
    // extensions.
    X509* signer = issuer ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "issuer");
    // Must come before the authority identifier: in a self-signed certificate the next call looks
    // up this very extension.
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (is_ca) {
        // pathlen:0 lets this CA sign server certificates but no further CA below it.
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients match the address they connect to against this list, so a worker reached under
        // another name or address fails the check.
        add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signed last, because the signature covers everything set above. Success returns the
    // signature's size and not 1, so check() would not fit.
    if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) fail("signature");
    return cert;
}

QByteArray bio_bytes(BIO* bio) {
    char* data = nullptr;
    // The bytes belong to the BIO, so they are copied before the caller frees it.
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(n));
}

QByteArray cert_pem(X509* cert) {
    Own<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio) fail("PEM");
    check(PEM_write_bio_X509(bio.get(), cert), "PEM");
    return bio_bytes(bio.get());
}

QByteArray key_pem(EVP_PKEY* key) {
    Own<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio) fail("PEM");
    // No cipher or passphrase is given, so the key can be loaded from the text without one.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "PEM");
    return bio_bytes(bio.get());
}

}  // namespace

SSLSessionManager::SSLSessionManager() = default;

QByteArray SSLSessionManager::new_private_key_pem() {
    // Errors left on this thread by earlier OpenSSL calls would otherwise be the ones fail()
    // reports.
    ERR_clear_error();
    const Own<EVP_PKEY> key = make_key();
    return key_pem(key.get());
}

SSLPackage SSLSessionManager::get_final_package() {
    // m_dir is set last, so a non-empty value means the package is complete. A call that threw
    // midway is started over with new keys and a new folder.
    if (!m_dir.isEmpty()) return m_package;
    ERR_clear_error();
    // The CA's key is never written out and is freed on return, so this CA signs nothing after the
    // one server certificate.
    const Own<EVP_PKEY> ca_key = make_key();
    const Own<X509> ca = make_cert(ca_key.get(), "Vantora AI worker CA", nullptr, nullptr, true);
    const Own<EVP_PKEY> srv_key = make_key();
    const Own<X509> srv = make_cert(srv_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false);
    const QByteArray ca_text = cert_pem(ca.get()), srv_text = cert_pem(srv.get());

    const QString root = CoreDef::home_dir() + QStringLiteral("/tls");
    const QString dir = root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(dir)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not make the folder"), dir);
    ::chmod(QFile::encodeName(root).constData(), 0700);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    AtomicFile::write(dir + QLatin1Char('/') + KEY_FILE, key_pem(srv_key.get()), 0600);
    AtomicFile::write(dir + QLatin1Char('/') + CERT_FILE, srv_text, 0600);
    AtomicFile::write(dir + QLatin1Char('/') + CA_FILE, ca_text, 0600);

    // The certificates travel as PEM text, while srv_key is the path of the key file. app_user_pem
    // holds the server certificate first and then its CA, the order of a chain.
    m_package = SSLPackage{.srv_crt = QString::fromLatin1(srv_text),
                           .srv_key = dir + QLatin1Char('/') + KEY_FILE,
                           .app_ca_crt = QString::fromLatin1(ca_text),
                           .srv_rootCA_pem = QString::fromLatin1(ca_text),
                           .app_user_pem = QString::fromLatin1(srv_text + ca_text)};
    m_dir = dir;
    return m_package;
}

}  // namespace vantoracore
