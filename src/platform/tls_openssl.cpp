// TLS by the system's OpenSSL 3, opened with dlopen on the first call that
// needs it. Linked as a library, libssl and libcrypto would cost every run
// their relocations at start, TLS or not; opened here they cost only the
// runs that ask for TLS. Each function is looked up by name and typed from
// OpenSSL's own headers, so a changed signature fails the build.
//
// The socket is non-blocking for the session, and each call waits with
// poll for what OpenSSL wants (to read or to write) until its deadline.
#include "platform/tls.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The calls of libssl and libcrypto that this file makes, by name.
#define QUILLET_OPENSSL_CALLS(CALL)                                                                            \
    CALL(OpenSSL_version) CALL(TLS_client_method) CALL(SSL_CTX_new) CALL(SSL_CTX_free) CALL(SSL_CTX_ctrl)      \
    CALL(SSL_CTX_set_options) CALL(SSL_CTX_set_verify) CALL(SSL_CTX_load_verify_locations)                      \
    CALL(SSL_new) CALL(SSL_free) CALL(SSL_set_fd) CALL(SSL_ctrl)        \
    CALL(SSL_get0_param) CALL(SSL_connect) CALL(SSL_get_error) CALL(SSL_read) CALL(SSL_write)                 \
    CALL(SSL_pending) CALL(SSL_shutdown) CALL(SSL_get_verify_result) CALL(SSL_get_version)                    \
    CALL(SSL_get_current_cipher) CALL(SSL_CIPHER_get_name) CALL(X509_VERIFY_PARAM_set1_host)                  \
    CALL(X509_VERIFY_PARAM_set_hostflags) CALL(X509_VERIFY_PARAM_set1_ip_asc)                                 \
    CALL(X509_verify_cert_error_string) CALL(X509_get_default_cert_dir) CALL(ERR_get_error) CALL(ERR_reason_error_string) CALL(ERR_clear_error)

#define QUILLET_OPENSSL_POINTER(name) decltype(&::name) name;
struct openssl_calls {
    QUILLET_OPENSSL_CALLS(QUILLET_OPENSSL_POINTER)
};

// The library as loaded, and the run's one session.
struct openssl_state {
    bool tried;                    // dlopen was tried: `loaded` says how it went
    bool loaded;
    openssl_calls call;
    SSL_CTX* context;
    SSL* session;
    SOCKET socket_handle;
    bool socket_changed;           // made non-blocking: socket_flags to be put back
    int socket_flags;              // as they were before the session
    char load_failure[tls_line_size];
    char negotiated[tls_line_size];
    char failure[tls_line_size];
};
static openssl_state openssl;

// Looks every call up; false with the missing one named.
static bool look_up_calls(void* library)
{
#define QUILLET_OPENSSL_SLOT(name) {#name, &openssl.call.name},
    struct call_slot {
        const char* name;
        void* slot;
    };
    const call_slot slots[] = {QUILLET_OPENSSL_CALLS(QUILLET_OPENSSL_SLOT)};
    for (const call_slot& slot : slots) {
        void* found = dlsym(library, slot.name);
        if (found == nullptr) {
            snprintf(openssl.load_failure, sizeof openssl.load_failure, "libssl.so.3 lacks %s", slot.name);
            return false;
        }
        memcpy(slot.slot, &found, sizeof found);
    }
    return true;
}

static bool load_openssl()
{
    if (openssl.tried)
        return openssl.loaded;
    openssl.tried = true;
    void* library = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        snprintf(openssl.load_failure, sizeof openssl.load_failure, "cannot load OpenSSL: %s",
                 why != nullptr ? why : "libssl.so.3 not found");
        return false;
    }
    openssl.loaded = look_up_calls(library);
    return openssl.loaded;
}

// The name or address the certificate must carry, and the chain's trust.
static bool set_checks(const tls_peer& peer, char* reason)
{
    X509_VERIFY_PARAM* checks = openssl.call.SSL_get0_param(openssl.session);
    // RFC 6125 6.4.3: a wildcard is a whole leftmost label ("*.example.test"),
    // never part of one ("m*.example.test"); OpenSSL never lets it span labels.
    openssl.call.X509_VERIFY_PARAM_set_hostflags(checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool named = peer.is_address ? openssl.call.X509_VERIFY_PARAM_set1_ip_asc(checks, peer.server_name) == 1
                                 : openssl.call.X509_VERIFY_PARAM_set1_host(checks, peer.server_name, 0) == 1;
    // SNI carries a name only (RFC 6066 3).
    if (named && !peer.is_address)
        named = openssl.call.SSL_ctrl(openssl.session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                      const_cast<char*>(peer.server_name)) == 1;
    if (!named)
        snprintf(reason, tls_line_size, "cannot check the certificate against %s", peer.server_name);
    return named;
}

// The system's store, as OpenSSL's defaults name it, but for one thing:
// its hashed directory (SSL_CERT_DIR, else /etc/ssl/certs on Debian) is
// read certificate by certificate as the chain needs them, and the bundle
// file only when SSL_CERT_FILE names it. Debian's bundle holds the same
// certificates as that directory, and reading it whole costs a run some
// 40 ms.
static bool load_system_trust()
{
    const char* file = getenv("SSL_CERT_FILE");
    const char* directory = getenv("SSL_CERT_DIR");
    if (directory == nullptr || directory[0] == '\0')
        directory = openssl.call.X509_get_default_cert_dir();
    if (file != nullptr && file[0] != '\0' &&
        openssl.call.SSL_CTX_load_verify_locations(openssl.context, file, nullptr) != 1)
        return false;
    // A directory that is missing fails no run: it only holds no anchor.
    openssl.call.SSL_CTX_load_verify_locations(openssl.context, nullptr, directory);
    return true;
}

static bool load_trust(const char* ca_file, char* reason)
{
    if (ca_file == nullptr) {
        if (load_system_trust())
            return true;
        snprintf(reason, tls_line_size, "cannot read trusted certificates from SSL_CERT_FILE %s",
                 getenv("SSL_CERT_FILE"));
        return false;
    }
    if (openssl.call.SSL_CTX_load_verify_locations(openssl.context, ca_file, nullptr) == 1)
        return true;
    snprintf(reason, tls_line_size, "cannot read trusted certificates from %s", ca_file);
    return false;
}

// The context and session: TLS 1.2 at least, the peer's chain verified
// against the trust.
static bool make_session(SOCKET socket_handle, const tls_peer& peer, char* reason)
{
    openssl.context = openssl.call.SSL_CTX_new(openssl.call.TLS_client_method());
    if (openssl.context == nullptr) {
        snprintf(reason, tls_line_size, "cannot make a TLS context");
        return false;
    }
    openssl.call.SSL_CTX_ctrl(openssl.context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // A server that closes without its close notification ends the stream
    // as a close does: a reply cut short is told by the reply reader.
    openssl.call.SSL_CTX_set_options(openssl.context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    openssl.call.SSL_CTX_set_verify(openssl.context, SSL_VERIFY_PEER, nullptr);
    if (!load_trust(peer.ca_file, reason))
        return false;
    openssl.session = openssl.call.SSL_new(openssl.context);
    if (openssl.session == nullptr || openssl.call.SSL_set_fd(openssl.session, socket_handle) != 1) {
        snprintf(reason, tls_line_size, "cannot make a TLS session");
        return false;
    }
    return set_checks(peer, reason);
}

// Why a call failed, in OpenSSL's words: the certificate's fault when the
// chain or the name was refused, else the first error of the queue.
static void say_why(int result, bool timed_out, char* reason)
{
    long verified = openssl.call.SSL_get_verify_result(openssl.session);
    unsigned long error = openssl.call.ERR_get_error();
    const char* words = error != 0 ? openssl.call.ERR_reason_error_string(error) : nullptr;
    if (verified != X509_V_OK)
        words = openssl.call.X509_verify_cert_error_string(verified);
    else if (timed_out)
        words = "timed out";
    else if (words == nullptr && result == 0)
        words = "the server closed the connection";
    else if (words == nullptr)
        words = errno != 0 ? strerror(errno) : "the server closed the connection";
    snprintf(reason, tls_line_size, "%s", words);
    openssl.call.ERR_clear_error();
}

// Waits until the socket is ready for what OpenSSL wants, or the deadline.
// False when the wait ran out: the caller tries once more, then gives up.
static bool wait_until_ready(int want, long long deadline)
{
    pollfd ready = {openssl.socket_handle, static_cast<short>(want == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    for (;;) {
        long long left = deadline - monotonic_milliseconds();
        int found = poll(&ready, 1, left > 0 ? static_cast<int>(left) : 0);
        if (found != -1 || errno != EINTR)
            return found != 0;
    }
}

// The step of a call that OpenSSL asks to be repeated when the socket is
// ready: the handshake, a read or a write.
enum class openssl_step { handshake, read, write };

static int take_step(openssl_step step, void* bytes, int count)
{
    if (step == openssl_step::handshake)
        return openssl.call.SSL_connect(openssl.session);
    if (step == openssl_step::read)
        return openssl.call.SSL_read(openssl.session, bytes, count);
    return openssl.call.SSL_write(openssl.session, bytes, count);
}

// Repeats the step until it is done or fails, waiting for the socket in
// between; past the deadline once more without a wait, for what came in
// time while the process was stopped. Returns the step's result (> 0 done)
// and in `error` OpenSSL's reason for any other; `timed_out` when the
// deadline ended it.
static int repeat_step(openssl_step step, void* bytes, int count, long long deadline, int& error, bool& timed_out)
{
    timed_out = false;
    bool last_look = false;
    for (;;) {
        errno = 0;
        int result = take_step(step, bytes, count);
        if (result > 0)
            return result;
        error = openssl.call.SSL_get_error(openssl.session, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return result;
        if (last_look) {
            timed_out = true;
            return result;
        }
        last_look = !wait_until_ready(error, deadline);
    }
}

static bool make_non_blocking(SOCKET socket_handle)
{
    openssl.socket_handle = socket_handle;
    openssl.socket_flags = fcntl(socket_handle, F_GETFL);
    openssl.socket_changed =
        openssl.socket_flags != -1 && fcntl(socket_handle, F_SETFL, openssl.socket_flags | O_NONBLOCK) != -1;
    return openssl.socket_changed;
}

static void describe_session(const tls_peer& peer)
{
    const SSL_CIPHER* cipher = openssl.call.SSL_get_current_cipher(openssl.session);
    snprintf(openssl.negotiated, sizeof openssl.negotiated, "%s, %s, certificate of %s verified",
             openssl.call.SSL_get_version(openssl.session),
             cipher != nullptr ? openssl.call.SSL_CIPHER_get_name(cipher) : "no cipher", peer.server_name);
}

bool tls_start(SOCKET socket_handle, const tls_peer& peer, long long deadline, char* reason)
{
    if (!load_openssl()) {
        snprintf(reason, tls_line_size, "%s", openssl.load_failure);
        return false;
    }
    if (!make_non_blocking(socket_handle)) {
        snprintf(reason, tls_line_size, "cannot make the socket non-blocking: %s", strerror(errno));
        return false;
    }
    if (!make_session(socket_handle, peer, reason))
        return false;
    int error = 0;
    bool timed_out = false;
    int result = repeat_step(openssl_step::handshake, nullptr, 0, deadline, error, timed_out);
    if (result == 1) {
        describe_session(peer);
        return true;
    }
    say_why(result, timed_out, reason);
    return false;
}

const char* tls_negotiated()
{
    return openssl.negotiated;
}

// A read or write that did not complete: a timeout as the plain socket
// tells it, anything else as OpenSSL does.
static int fail_record(int result, bool timed_out)
{
    say_why(result, timed_out, openssl.failure);
    WSASetLastError(timed_out ? WSAETIMEDOUT : errno != 0 ? errno : EPROTO);
    return SOCKET_ERROR;
}

int tls_send(const char* bytes, size_t count, long long deadline)
{
    size_t sent = 0;
    while (sent < count) {
        size_t piece = count - sent < 0x40000000 ? count - sent : 0x40000000;
        int error = 0;
        bool timed_out = false;
        int result = repeat_step(openssl_step::write, const_cast<char*>(bytes + sent), static_cast<int>(piece),
                                 deadline, error, timed_out);
        if (result <= 0)
            return fail_record(result, timed_out);
        sent += static_cast<size_t>(result);
    }
    return static_cast<int>(count);
}

int tls_receive(char* bytes, size_t size, long long deadline)
{
    int error = 0;
    bool timed_out = false;
    int wanted = size < 0x40000000 ? static_cast<int>(size) : 0x40000000;
    int result = repeat_step(openssl_step::read, bytes, wanted, deadline, error, timed_out);
    if (result > 0)
        return result;
    if (!timed_out && (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0)))
        return 0;
    return fail_record(result, timed_out);
}

size_t tls_buffered()
{
    return openssl.session != nullptr ? static_cast<size_t>(openssl.call.SSL_pending(openssl.session)) : 0;
}

const char* tls_failure()
{
    return openssl.failure;
}

void tls_close()
{
    if (openssl.session != nullptr) {
        // The close notification goes out if the socket takes it now; the
        // server's is not awaited.
        openssl.call.SSL_shutdown(openssl.session);
        openssl.call.SSL_free(openssl.session);
    }
    if (openssl.socket_changed)
        fcntl(openssl.socket_handle, F_SETFL, openssl.socket_flags);
    openssl.socket_changed = false;
    if (openssl.context != nullptr)
        openssl.call.SSL_CTX_free(openssl.context);
    openssl.session = nullptr;
    openssl.context = nullptr;
    memset(openssl.negotiated, 0, sizeof openssl.negotiated);
}

const char* tls_library()
{
    if (!load_openssl())
        return openssl.load_failure;
    return openssl.call.OpenSSL_version(OPENSSL_VERSION);
}
