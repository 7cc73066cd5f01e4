// TLS by BearSSL, linked into the static programs (cmake/bearssl.cmake
// builds it from Debian's source package). BearSSL speaks TLS 1.2 at most:
// the session is TLS 1.2 only.
//
// BearSSL reads no certificate files: the trust store is read here, once
// per TLS run, from a PEM bundle (tls_trust.cpp) into trust anchors. Its
// X.509 engine checks the chain, the dates and a DNS name (one leading
// wildcard label at most); an address typed is checked here against the
// certificate's IP addresses, which that engine does not read.
//
// The engine does no I/O of its own: its records go to and from the socket
// here, each send and recv without a wait (MSG_DONTWAIT), and poll waits
// for the socket until the call's deadline.
#include "platform/tls.h"

#include "platform/certificate_text.h"
#include "platform/tls_trust.h"

#include <bearssl.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

// The X.509 engine as BearSSL calls it: the minimal engine, and around it
// the copy of the server's own certificate that an address is checked in.
struct address_check {
    const br_x509_class* vtable;        // first: BearSSL passes &vtable
    br_x509_minimal_context* minimal;
    bool wanted;                         // the peer is an address
    unsigned char address[16];
    size_t address_length;
    size_t certificate_index;            // of the chain, as it comes
    size_t leaf_length;
    bool leaf_too_long;
    const char* date_fault;              // the words for BR_ERR_X509_EXPIRED, when the leaf's dates tell
    unsigned char leaf[leaf_certificate_limit];
};

// The run's one session.
struct bearssl_state {
    br_ssl_client_context client;
    br_x509_minimal_context minimal;
    address_check check;
    bool started;
    SOCKET socket_handle;
    bool connection_lost;            // the socket failed or closed under the engine
    int connection_error;            // errno then, 0 for a close
    unsigned char records[BR_SSL_BUFSIZE_BIDI];
    char negotiated[tls_line_size];
    char failure[tls_line_size];
};
static bearssl_state bearssl;

static const br_x509_minimal_context* minimal_of(const br_x509_class* const* context)
{
    return reinterpret_cast<const address_check*>(context)->minimal;
}

static address_check& check_of(const br_x509_class** context)
{
    return *reinterpret_cast<address_check*>(context);
}

static void check_start_chain(const br_x509_class** context, const char* server_name)
{
    address_check& check = check_of(context);
    check.certificate_index = 0;
    check.date_fault = nullptr;
    check.minimal->vtable->start_chain(&check.minimal->vtable, server_name);
}

static void check_start_cert(const br_x509_class** context, uint32_t length)
{
    address_check& check = check_of(context);
    if (check.certificate_index == 0) {
        check.leaf_length = 0;
        check.leaf_too_long = length > sizeof check.leaf;
    }
    check.minimal->vtable->start_cert(&check.minimal->vtable, length);
}

static void check_append(const br_x509_class** context, const unsigned char* bytes, size_t count)
{
    address_check& check = check_of(context);
    if (check.certificate_index == 0 && !check.leaf_too_long && count <= sizeof check.leaf - check.leaf_length) {
        memcpy(check.leaf + check.leaf_length, bytes, count);
        check.leaf_length += count;
    }
    check.minimal->vtable->append(&check.minimal->vtable, bytes, count);
}

static void check_end_cert(const br_x509_class** context)
{
    address_check& check = check_of(context);
    check.certificate_index++;
    check.minimal->vtable->end_cert(&check.minimal->vtable);
}

// BearSSL has one error for a certificate out of its dates: the server's
// own certificate's dates tell which, or that it was one of its issuers.
static const char* date_fault_of(const address_check& check)
{
    long long not_before, not_after;
    if (check.leaf_too_long || !certificate_validity(check.leaf, check.leaf_length, not_before, not_after))
        return nullptr;
    long long now = static_cast<long long>(time(nullptr));
    if (now < not_before)
        return "certificate is not yet valid";
    if (now > not_after)
        return "certificate has expired";
    return "a certificate of the chain has expired or is not yet valid";
}

// The chain as the minimal engine judged it; then, for an address, the
// server's certificate must name it among its IP addresses.
static unsigned check_end_chain(const br_x509_class** context)
{
    address_check& check = check_of(context);
    unsigned verdict = check.minimal->vtable->end_chain(&check.minimal->vtable);
    if (verdict == BR_ERR_X509_EXPIRED)
        check.date_fault = date_fault_of(check);
    if (verdict != BR_ERR_OK || !check.wanted)
        return verdict;
    if (check.leaf_too_long ||
        !certificate_names_address(check.leaf, check.leaf_length, check.address, check.address_length))
        return BR_ERR_X509_BAD_SERVER_NAME;
    return BR_ERR_OK;
}

static const br_x509_pkey* check_get_pkey(const br_x509_class* const* context, unsigned* usages)
{
    const br_x509_minimal_context* minimal = minimal_of(context);
    return minimal->vtable->get_pkey(&minimal->vtable, usages);
}

static const br_x509_class address_check_class = {
    sizeof(address_check), check_start_chain, check_start_cert, check_append,
    check_end_cert,        check_end_chain,   check_get_pkey,
};

// BearSSL's error numbers in words, the certificate's first.
static const char* error_words(int error)
{
    static const struct {
        int error;
        const char* words;
    } table[] = {
        {BR_ERR_X509_EXPIRED, "certificate has expired or is not yet valid"},
        {BR_ERR_X509_NOT_TRUSTED, "unable to get local issuer certificate (the certificate is not trusted)"},
        {BR_ERR_X509_BAD_SERVER_NAME, "hostname mismatch"},
        {BR_ERR_X509_NOT_CA, "an issuer of the chain is no CA"},
        {BR_ERR_X509_BAD_SIGNATURE, "certificate signature failure"},
        {BR_ERR_X509_WEAK_PUBLIC_KEY, "the certificate's key is too weak"},
        {BR_ERR_X509_TIME_UNKNOWN, "the time is unknown"},
        {BR_ERR_UNSUPPORTED_VERSION, "unsupported protocol (the server offers no TLS 1.2)"},
        {BR_ERR_BAD_VERSION, "unsupported protocol (the server offers no TLS 1.2)"},
        // protocol_version: the server's answer to a hello of TLS 1.2 when
        // it speaks only 1.3 (this program's BearSSL has no 1.3).
        {BR_ERR_RECV_FATAL_ALERT + 70, "tlsv1 alert protocol version (the server offers no TLS 1.2)"},
        {BR_ERR_BAD_CIPHER_SUITE, "no cipher suite in common"},
        {BR_ERR_BAD_MAC, "bad record mac"},
    };
    for (const auto& row : table)
        if (row.error == error)
            return row.words;
    return nullptr;
}

static void say_error(int error, char* reason)
{
    const char* words = error_words(error);
    if (bearssl.connection_lost && bearssl.connection_error != 0)
        snprintf(reason, tls_line_size, "%s", strerror(bearssl.connection_error));
    else if (bearssl.connection_lost)
        snprintf(reason, tls_line_size, "the server closed the connection");
    else if (error == BR_ERR_X509_EXPIRED && bearssl.check.date_fault != nullptr)
        snprintf(reason, tls_line_size, "%s", bearssl.check.date_fault);
    else if (error == BR_ERR_X509_BAD_SERVER_NAME && bearssl.check.wanted)
        snprintf(reason, tls_line_size, "IP address mismatch");
    else if (words != nullptr)
        snprintf(reason, tls_line_size, "%s", words);
    else if (error >= BR_ERR_RECV_FATAL_ALERT && error < BR_ERR_SEND_FATAL_ALERT)
        snprintf(reason, tls_line_size, "the server sent TLS alert %d", error - BR_ERR_RECV_FATAL_ALERT);
    else if (error >= BR_ERR_SEND_FATAL_ALERT)
        snprintf(reason, tls_line_size, "TLS alert %d sent to the server", error - BR_ERR_SEND_FATAL_ALERT);
    else
        snprintf(reason, tls_line_size, "TLS error %d (BearSSL)", error);
}

// How a run of the engine ended.
enum class engine_end { ready, closed, timed_out, failed };

// Waits until the socket can take or give bytes, or the deadline; false when
// the wait ran out.
static bool wait_for_socket(short events, long long deadline)
{
    pollfd ready = {bearssl.socket_handle, events, 0};
    for (;;) {
        long long left = deadline - monotonic_milliseconds();
        int found = poll(&ready, 1, left > 0 ? static_cast<int>(left) : 0);
        if (found != -1 || errno != EINTR)
            return found != 0;
    }
}

// One move of records between the engine and the socket.
enum class moved { some, none_now, connection_lost };

static moved move_records(bool outgoing)
{
    br_ssl_engine_context* engine = &bearssl.client.eng;
    size_t room;
    unsigned char* bytes = outgoing ? br_ssl_engine_sendrec_buf(engine, &room) : br_ssl_engine_recvrec_buf(engine, &room);
    ssize_t count = outgoing ? send(bearssl.socket_handle, bytes, room, MSG_DONTWAIT | MSG_NOSIGNAL)
                             : recv(bearssl.socket_handle, bytes, room, MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return moved::none_now;
    if (count <= 0) {
        bearssl.connection_lost = true;
        bearssl.connection_error = count < 0 ? errno : 0;
        return moved::connection_lost;
    }
    if (outgoing)
        br_ssl_engine_sendrec_ack(engine, static_cast<size_t>(count));
    else
        br_ssl_engine_recvrec_ack(engine, static_cast<size_t>(count));
    return moved::some;
}

// Runs the engine until it offers `wanted` (BR_SSL_SENDAPP or
// BR_SSL_RECVAPP), records going out first; past the deadline the socket is
// looked at once more without a wait.
static engine_end run_engine(unsigned wanted, long long deadline)
{
    bool last_look = false;
    for (;;) {
        unsigned state = br_ssl_engine_current_state(&bearssl.client.eng);
        if (state & BR_SSL_CLOSED)
            return br_ssl_engine_last_error(&bearssl.client.eng) == BR_ERR_OK ? engine_end::closed : engine_end::failed;
        bool outgoing = (state & BR_SSL_SENDREC) != 0;
        if (!outgoing && (state & wanted))
            return engine_end::ready;
        if (!outgoing && !(state & BR_SSL_RECVREC))
            return engine_end::failed;
        moved result = move_records(outgoing);
        if (result == moved::connection_lost)
            return engine_end::failed;
        if (result == moved::some)
            continue;
        if (last_look)
            return engine_end::timed_out;
        last_look = !wait_for_socket(outgoing ? POLLOUT : POLLIN, deadline);
    }
}

// The client: every cipher suite and algorithm of BearSSL's full profile,
// TLS 1.2 only, the anchors of the trust store, SNI and the name check
// for a name, the address check for an address.
static bool set_up_client(const tls_peer& peer, const trust_store& trust, char* reason)
{
    br_ssl_client_init_full(&bearssl.client, &bearssl.minimal, trust.anchors, trust.count);
    br_ssl_engine_set_versions(&bearssl.client.eng, BR_TLS12, BR_TLS12);
    br_ssl_engine_set_buffer(&bearssl.client.eng, bearssl.records, sizeof bearssl.records, 1);
    address_check& check = bearssl.check;
    check.vtable = &address_check_class;
    check.minimal = &bearssl.minimal;
    check.wanted = peer.is_address;
    if (peer.is_address) {
        check.address_length = address_bytes(peer.server_name, check.address);
        if (check.address_length == 0) {
            snprintf(reason, tls_line_size, "cannot check the certificate against %s", peer.server_name);
            return false;
        }
    }
    br_ssl_engine_set_x509(&bearssl.client.eng, &check.vtable);
    if (br_ssl_client_reset(&bearssl.client, peer.is_address ? nullptr : peer.server_name, 0) == 0) {
        say_error(br_ssl_engine_last_error(&bearssl.client.eng), reason);
        return false;
    }
    return true;
}

// The names of the cipher suites that BearSSL's full client offers for TLS
// 1.2 first, as IANA writes them.
static const char* suite_name(unsigned suite)
{
    static const struct {
        unsigned suite;
        const char* name;
    } table[] = {
        {BR_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
        {BR_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
        {BR_TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"},
        {BR_TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"},
        {BR_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"},
        {BR_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
        {BR_TLS_RSA_WITH_AES_128_GCM_SHA256, "TLS_RSA_WITH_AES_128_GCM_SHA256"},
        {BR_TLS_RSA_WITH_AES_256_GCM_SHA384, "TLS_RSA_WITH_AES_256_GCM_SHA384"},
    };
    for (const auto& row : table)
        if (row.suite == suite)
            return row.name;
    return nullptr;
}

static void describe_session(const tls_peer& peer)
{
    br_ssl_session_parameters session;
    br_ssl_engine_get_session_parameters(&bearssl.client.eng, &session);
    const char* name = suite_name(session.cipher_suite);
    char number[16];
    snprintf(number, sizeof number, "suite 0x%04X", static_cast<unsigned>(session.cipher_suite));
    snprintf(bearssl.negotiated, sizeof bearssl.negotiated, "TLSv1.2, %s, certificate of %s verified",
             name != nullptr ? name : number, peer.server_name);
    memset(&session, 0, sizeof session);   // it holds the master secret
}

bool tls_start(SOCKET socket_handle, const tls_peer& peer, long long deadline, char* reason)
{
    const trust_store* trust = load_trust_store(peer.ca_file, reason);
    if (trust == nullptr)
        return false;
    bearssl.socket_handle = socket_handle;
    bearssl.started = true;
    if (!set_up_client(peer, *trust, reason))
        return false;
    engine_end end = run_engine(BR_SSL_SENDAPP, deadline);
    if (end == engine_end::ready) {
        describe_session(peer);
        return true;
    }
    if (end == engine_end::timed_out)
        snprintf(reason, tls_line_size, "timed out");
    else
        say_error(br_ssl_engine_last_error(&bearssl.client.eng), reason);
    return false;
}

const char* tls_negotiated()
{
    return bearssl.negotiated;
}

// A send or receive that did not complete: the reason, and the error
// number as a plain socket's would be.
static int fail_record(engine_end end)
{
    if (end == engine_end::timed_out)
        snprintf(bearssl.failure, sizeof bearssl.failure, "timed out");
    else
        say_error(br_ssl_engine_last_error(&bearssl.client.eng), bearssl.failure);
    WSASetLastError(end == engine_end::timed_out ? WSAETIMEDOUT
                    : bearssl.connection_error != 0 ? bearssl.connection_error : EPROTO);
    return SOCKET_ERROR;
}

int tls_send(const char* bytes, size_t count, long long deadline)
{
    br_ssl_engine_context* engine = &bearssl.client.eng;
    for (size_t sent = 0; sent < count;) {
        engine_end end = run_engine(BR_SSL_SENDAPP, deadline);
        if (end != engine_end::ready)
            return fail_record(end == engine_end::closed ? engine_end::failed : end);
        size_t room;
        unsigned char* buffer = br_ssl_engine_sendapp_buf(engine, &room);
        size_t piece = count - sent < room ? count - sent : room;
        memcpy(buffer, bytes + sent, piece);
        br_ssl_engine_sendapp_ack(engine, piece);
        sent += piece;
    }
    // What is buffered goes out now: the caller waits for a reply next.
    br_ssl_engine_flush(engine, 0);
    unsigned state;
    while ((state = br_ssl_engine_current_state(engine)) & BR_SSL_SENDREC) {
        moved result = move_records(true);
        if (result == moved::connection_lost)
            return fail_record(engine_end::failed);
        if (result == moved::none_now && !wait_for_socket(POLLOUT, deadline) && move_records(true) != moved::some)
            return fail_record(engine_end::timed_out);
    }
    if (state & BR_SSL_CLOSED)
        return fail_record(engine_end::failed);
    return static_cast<int>(count);
}

int tls_receive(char* bytes, size_t size, long long deadline)
{
    engine_end end = run_engine(BR_SSL_RECVAPP, deadline);
    if (end == engine_end::closed || (end == engine_end::failed && bearssl.connection_lost &&
                                      bearssl.connection_error == 0))
        return 0;
    if (end != engine_end::ready)
        return fail_record(end);
    size_t held;
    unsigned char* buffer = br_ssl_engine_recvapp_buf(&bearssl.client.eng, &held);
    size_t taken = held < size ? held : size;
    memcpy(bytes, buffer, taken);
    br_ssl_engine_recvapp_ack(&bearssl.client.eng, taken);
    return static_cast<int>(taken);
}

size_t tls_buffered()
{
    size_t held = 0;
    if (bearssl.started && (br_ssl_engine_current_state(&bearssl.client.eng) & BR_SSL_RECVAPP) != 0)
        br_ssl_engine_recvapp_buf(&bearssl.client.eng, &held);
    return held;
}

const char* tls_failure()
{
    return bearssl.failure;
}

void tls_close()
{
    if (bearssl.started) {
        // The close notification goes out if the socket takes it now; the
        // server's is not awaited.
        br_ssl_engine_close(&bearssl.client.eng);
        if (br_ssl_engine_current_state(&bearssl.client.eng) & BR_SSL_SENDREC)
            move_records(true);
    }
    // The keys of the session, and the records it held.
    memset(&bearssl, 0, sizeof bearssl);
}

// The version of Debian's source package the build took it from
// (cmake/bearssl.cmake).
#ifndef QUILLET_BEARSSL_VERSION
#define QUILLET_BEARSSL_VERSION "0.6"
#endif

const char* tls_library()
{
    return "BearSSL " QUILLET_BEARSSL_VERSION " (TLS 1.2 only)";
}
