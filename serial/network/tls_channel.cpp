#include "serial/network/tls_channel.h"

#include "serial/line.h"
#include "serial/network/openssl_library.h"
#include "serial/small_file.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

// Last: from here on every OpenSSL call goes to the library loaded on first use.
#include "serial/network/openssl_calls.h"

namespace portwerk {
namespace {

using Clock = std::chrono::steady_clock;

// A certificate, a chain or a CA bundle of one lab fits in this; the system's store is read by
// OpenSSL itself.
constexpr std::size_t kLongestCertificateFile = 256 * 1024;

// A plain telnet port greets first and gets nothing from us, but a plain raw port is as silent as
// a TLS port: by the time its handshake fails it has had our greeting on its serial line.
constexpr const char *kPlainRawPortNote = " (a plain raw port? It has passed our TLS greeting to its serial "
                                          "line, a few hundred bytes that the board took as data; a plain "
                                          "raw port is tcp://)";

struct SslCtxFree {
    void operator()(SSL_CTX *ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL *ssl) const { SSL_free(ssl); }
};
struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};

// The newest error of OpenSSL's queue as a phrase, and the queue emptied.
std::string OpenSslError() {
    unsigned long code = 0, last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (last == 0)
        return "no further detail";
    const char *reason = ERR_reason_error_string(last);
    return reason ? reason : "error " + std::to_string(last);
}

// A file of the settings read as planted files are (no link followed, never blocking, capped).
bool ReadSettingsFile(const std::string &path, const char *what, std::string *content, std::string *reason) {
    const SmallFile file = ReadSmallFile(path, kLongestCertificateFile);
    if (!file.Read()) {
        *reason = std::string("the ") + what + " " + path + " " +
                  (file.outcome == SmallFile::Outcome::Missing ? "does not exist" : "is " + file.problem);
        return false;
    }
    *content = file.content;
    return true;
}

std::unique_ptr<BIO, BioFree> MemoryBio(const std::string &content) {
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
}

bool LoadCa(SSL_CTX *ctx, const std::string &path, std::string *reason) {
    std::string pem;
    if (!ReadSettingsFile(path, "CA file", &pem, reason))
        return false;
    auto bio = MemoryBio(pem);
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    int added = 0;
    while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        added += X509_STORE_add_cert(store, cert) == 1;
        X509_free(cert);
    }
    ERR_clear_error(); // the end of the file reads as an error
    if (added == 0) {
        *reason = "the CA file " + path + " holds no certificate in PEM form";
        return false;
    }
    return true;
}

bool LoadClient(SSL_CTX *ctx, const TlsSettings &settings, std::string *reason) {
    std::string certPem, keyPem;
    if (!ReadSettingsFile(settings.certFile, "client certificate", &certPem, reason) ||
        !ReadSettingsFile(settings.keyFile, "client key", &keyPem, reason))
        return false;
    auto certBio = MemoryBio(certPem);
    X509 *cert = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr);
    if (!cert || SSL_CTX_use_certificate(ctx, cert) != 1) {
        X509_free(cert);
        *reason = "the client certificate " + settings.certFile + " holds no certificate in PEM form";
        return false;
    }
    X509_free(cert);
    while (X509 *chain = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr))
        if (SSL_CTX_add_extra_chain_cert(ctx, chain) != 1)
            X509_free(chain);
    ERR_clear_error();
    auto keyBio = MemoryBio(keyPem);
    // No pass phrase is asked for: an encrypted key is refused, never prompted for.
    EVP_PKEY *key = PEM_read_bio_PrivateKey(
        keyBio.get(), nullptr, [](char *, int, int, void *) { return 0; }, nullptr);
    if (!key || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
        EVP_PKEY_free(key);
        ERR_clear_error();
        *reason =
            "the client key " + settings.keyFile + " holds no private key in PEM form without a pass phrase";
        return false;
    }
    EVP_PKEY_free(key);
    if (SSL_CTX_check_private_key(ctx) != 1) {
        ERR_clear_error();
        *reason =
            "the client key " + settings.keyFile + " does not belong to the certificate " + settings.certFile;
        return false;
    }
    return true;
}

// The socket under TLS: OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a
// connection the far end has reset; this one sends with MSG_NOSIGNAL, as the plain line does.
int BioWrite(BIO *bio, const char *data, int size) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}
int BioRead(BIO *bio, char *data, int size) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(fd, data, static_cast<std::size_t>(size), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}
long BioControl(BIO *, int command, long, void *) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}
int BioCreate(BIO *bio) {
    BIO_set_init(bio, 1);
    return 1;
}
const BIO_METHOD *SocketMethod() {
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "portwerk socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioControl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

// Whether the server has sent anything before our greeting: a TLS server never speaks first, a
// telnet server and a port with a banner do.
bool ServerSpokeFirst(SocketHandle fd, std::chrono::milliseconds wait) {
    return WaitForSocket(fd, SocketWait::Readable, static_cast<int>(wait.count())) > 0;
}

} // namespace

struct TlsChannel::Impl {
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
    std::unique_ptr<SSL, SslFree> ssl;
    int fd = -1;
    bool failed = false; // after a fatal error or the far end's close: no goodbye is sent
};

TlsChannel::TlsChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsChannel::~TlsChannel() {
    if (impl_ && impl_->ssl && !impl_->failed)
        SSL_shutdown(impl_->ssl.get()); // one close_notify, never waited for
}

std::string TlsFilesProblem(const TlsSettings &settings) {
    const auto check = [](const std::string &path, const char *what) -> std::string {
        if (path.empty())
            return "";
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return std::string("the ") + what + " " + path + " " +
                   (errno == ENOENT ? "does not exist"
                                    : std::string("cannot be read: ") + std::strerror(errno));
        return "";
    };
    for (const auto &[path, what] :
         {std::pair{&settings.caFile, "CA file"}, std::pair{&settings.certFile, "client certificate"},
          std::pair{&settings.keyFile, "client key"}})
        if (std::string problem = check(*path, what); !problem.empty())
            return problem;
    if (!settings.keyFile.empty()) {
        struct stat info {};
        if (::lstat(settings.keyFile.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            (info.st_mode & 077) != 0)
            return "the client key " + settings.keyFile + " is readable by others; chmod 600 " +
                   settings.keyFile;
    }
    return "";
}

std::string TlsUnavailableReason() {
    return {};
}

std::unique_ptr<TlsChannel> TlsChannel::Connect(SocketHandle fd, const TlsSettings &settings,
                                                const std::string &urlHost, Clock::time_point deadline,
                                                std::string *reason) {
    if (std::string problem = TlsFilesProblem(settings); !problem.empty()) {
        *reason = problem;
        return nullptr;
    }
    if (!LoadOpenSsl(reason))
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    impl->ctx.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX *ctx = impl->ctx.get();
    if (!ctx) {
        *reason = "TLS cannot be set up: " + OpenSslError();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (settings.caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx) != 1
                                : !LoadCa(ctx, settings.caFile, reason)) {
        if (settings.caFile.empty())
            *reason = "the system's certificate store cannot be read: " + OpenSslError();
        return nullptr;
    }
    if (!settings.certFile.empty() && !LoadClient(ctx, settings, reason))
        return nullptr;

    impl->ssl.reset(SSL_new(ctx));
    SSL *ssl = impl->ssl.get();
    const std::string &expected = settings.hostName.empty() ? urlHost : settings.hostName;
    unsigned char ip[16];
    const bool numeric =
        inet_pton(AF_INET, expected.c_str(), ip) == 1 || inet_pton(AF_INET6, expected.c_str(), ip) == 1;
    BIO *socket = ssl ? BIO_new(SocketMethod()) : nullptr;
    if (socket) {
        BIO_set_data(socket, reinterpret_cast<void *>(static_cast<std::intptr_t>(fd)));
        SSL_set_bio(ssl, socket, socket);
    }
    if (!socket || (numeric ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), expected.c_str()) != 1
                            : SSL_set1_host(ssl, expected.c_str()) != 1 ||
                                  SSL_set_tlsext_host_name(ssl, expected.c_str()) != 1)) {
        *reason = "TLS cannot be set up for " + expected + ": " + OpenSslError();
        return nullptr;
    }
    // A server that talks before our greeting is no TLS server: it gets nothing from us.
    if (ServerSpokeFirst(fd, std::chrono::milliseconds(std::min(100, MillisecondsLeft(deadline))))) {
        *reason = "it spoke before the TLS handshake: a plain port? (then tcp:// or rfc2217://)";
        return nullptr;
    }
    while (true) {
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        if (result == 1)
            break;
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            const long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK)
                *reason = "the server's certificate does not check out: " +
                          std::string(X509_verify_cert_error_string(verify)) +
                          (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH
                               ? " (it is not made out to " + expected + ")"
                               : "");
            else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN)
                *reason = "it closed the connection during the TLS handshake";
            else
                *reason = "the TLS handshake failed: " + OpenSslError() + kPlainRawPortNote;
            return nullptr;
        }
        const SocketWait wanted = error == SSL_ERROR_WANT_READ ? SocketWait::Readable : SocketWait::Writable;
        if (WaitForSocket(fd, wanted, MillisecondsLeft(deadline)) <= 0) {
            *reason = std::string("it finished no TLS handshake in time") + kPlainRawPortNote;
            return nullptr;
        }
    }
    return std::unique_ptr<TlsChannel>(new TlsChannel(std::move(impl)));
}

namespace {

// What one SSL_read_ex or SSL_write_ex call came to. A reset while reading is the far end gone, as
// an orderly close is; while writing it is a failure with its reason.
TlsIo Outcome(SSL *ssl, int result, bool resetIsClose, bool *failed, std::string *error) {
    if (result == 1)
        return TlsIo::Done;
    switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return TlsIo::WouldBlock;
    case SSL_ERROR_ZERO_RETURN:
        *failed = true;
        return TlsIo::Closed;
    case SSL_ERROR_SYSCALL:
        *failed = true;
        if (resetIsClose && (errno == 0 || errno == ECONNRESET))
            return TlsIo::Closed;
        *error = std::string("the connection failed: ") + std::strerror(errno);
        return TlsIo::Failed;
    default:
        *failed = true;
        // The server's alert, such as one for a client certificate it does not accept.
        *error = "the TLS session failed: " + OpenSslError();
        return TlsIo::Failed;
    }
}

} // namespace

TlsIo TlsChannel::Receive(std::uint8_t *data, std::size_t size, std::size_t *count, std::string *error) {
    ERR_clear_error();
    const int result = SSL_read_ex(impl_->ssl.get(), data, size, count);
    return Outcome(impl_->ssl.get(), result, true, &impl_->failed, error);
}

TlsIo TlsChannel::Send(const std::uint8_t *data, std::size_t size, std::size_t *count, std::string *error) {
    ERR_clear_error();
    const int result = SSL_write_ex(impl_->ssl.get(), data, size, count);
    return Outcome(impl_->ssl.get(), result, false, &impl_->failed, error);
}

bool TlsChannel::Pending() const {
    return SSL_pending(impl_->ssl.get()) > 0;
}

std::string TlsChannel::PeerSummary() const {
    X509 *cert = SSL_get1_peer_certificate(impl_->ssl.get());
    if (!cert)
        return "no certificate";
    char subject[256] = {}, issuer[256] = {};
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof issuer);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    ASN1_TIME_print(bio.get(), X509_get0_notAfter(cert));
    char *text = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &text);
    const std::string expiry(text, static_cast<std::size_t>(length));
    X509_free(cert);
    return std::string("certificate ") + subject + ", issued by " + issuer + ", valid until " + expiry;
}

} // namespace portwerk
