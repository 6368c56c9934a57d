#pragma once
// OpenSSL for the TLS channel, loaded the first time a TLS line opens instead of with the program.
// libssl and libcrypto are bound whole when they load (their thousands of functions looked up
// at once), which costs every program that links them a millisecond or more at its start, also
// the window that never opens a TLS port. The system's loader still finds them as usual
// (libssl.so.3, and libcrypto with it).

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

namespace portwerk {

// Every OpenSSL function the TLS channel calls (openssl_calls.h sends each call here).
#define PORTWERK_OPENSSL_FUNCTIONS(X)                                                                        \
    X(ASN1_TIME_print)                                                                                       \
    X(BIO_clear_flags)                                                                                       \
    X(BIO_ctrl)                                                                                              \
    X(BIO_free)                                                                                              \
    X(BIO_get_data)                                                                                          \
    X(BIO_get_new_index)                                                                                     \
    X(BIO_meth_new)                                                                                          \
    X(BIO_meth_set_create)                                                                                   \
    X(BIO_meth_set_ctrl)                                                                                     \
    X(BIO_meth_set_read)                                                                                     \
    X(BIO_meth_set_write)                                                                                    \
    X(BIO_new)                                                                                               \
    X(BIO_new_mem_buf)                                                                                       \
    X(BIO_s_mem)                                                                                             \
    X(BIO_set_data)                                                                                          \
    X(BIO_set_flags)                                                                                         \
    X(BIO_set_init)                                                                                          \
    X(ERR_clear_error)                                                                                       \
    X(ERR_get_error)                                                                                         \
    X(ERR_reason_error_string)                                                                               \
    X(EVP_PKEY_free)                                                                                         \
    X(PEM_read_bio_PrivateKey)                                                                               \
    X(PEM_read_bio_X509)                                                                                     \
    X(SSL_CTX_check_private_key)                                                                             \
    X(SSL_CTX_ctrl)                                                                                          \
    X(SSL_CTX_free)                                                                                          \
    X(SSL_CTX_get_cert_store)                                                                                \
    X(SSL_CTX_new)                                                                                           \
    X(SSL_CTX_set_default_verify_paths)                                                                      \
    X(SSL_CTX_set_verify)                                                                                    \
    X(SSL_CTX_use_PrivateKey)                                                                                \
    X(SSL_CTX_use_certificate)                                                                               \
    X(SSL_connect)                                                                                           \
    X(SSL_ctrl)                                                                                              \
    X(SSL_free)                                                                                              \
    X(SSL_get0_param)                                                                                        \
    X(SSL_get1_peer_certificate)                                                                             \
    X(SSL_get_error)                                                                                         \
    X(SSL_get_verify_result)                                                                                 \
    X(SSL_new)                                                                                               \
    X(SSL_pending)                                                                                           \
    X(SSL_read_ex)                                                                                           \
    X(SSL_set1_host)                                                                                         \
    X(SSL_set_bio)                                                                                           \
    X(SSL_shutdown)                                                                                          \
    X(SSL_write_ex)                                                                                          \
    X(TLS_client_method)                                                                                     \
    X(X509_NAME_oneline)                                                                                     \
    X(X509_STORE_add_cert)                                                                                   \
    X(X509_VERIFY_PARAM_set1_ip_asc)                                                                         \
    X(X509_free)                                                                                             \
    X(X509_get0_notAfter)                                                                                    \
    X(X509_get_issuer_name)                                                                                  \
    X(X509_get_subject_name)                                                                                 \
    X(X509_verify_cert_error_string)

struct OpenSslLibrary {
#define PORTWERK_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;
    PORTWERK_OPENSSL_FUNCTIONS(PORTWERK_OPENSSL_POINTER)
#undef PORTWERK_OPENSSL_POINTER
};

// Loads the library on the first call (from any thread; once); null with *reason for people when
// it cannot be loaded or lacks one of the functions.
const OpenSslLibrary *LoadOpenSsl(std::string *reason);

// The library, once LoadOpenSsl has returned it.
const OpenSslLibrary &OpenSsl();

} // namespace portwerk
