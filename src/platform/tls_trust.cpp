// The trust store of the static programs: a PEM bundle read whole, each
// certificate decoded (certificate_text.h) and made a trust anchor: its
// subject and its public key, copied into a fixed arena. No heap.
#include "platform/tls_trust.h"

#include "platform/certificate_text.h"
#include "platform/tls.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Room for a bundle, its anchors and their names and keys: Debian's bundle
// is some 220 KB of 145 certificates, whose names and keys take some 90 KB.
// The arrays are untouched, so cost nothing, in a run without TLS.
constexpr size_t bundle_limit = 2 * 1024 * 1024;
constexpr size_t anchor_limit = 1024;
constexpr size_t anchor_bytes_limit = 768 * 1024;

struct trust_state {
    trust_store store;
    br_x509_trust_anchor anchors[anchor_limit];
    size_t bytes_used;
    bool full;
    br_x509_decoder_context decoder;
    unsigned char der[certificate_limit];
    unsigned char anchor_bytes[anchor_bytes_limit];
    char bundle[bundle_limit];
};
static trust_state trust;

static const char* const system_bundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/cert.pem",
    "/etc/ssl/ca-bundle.pem",
};

// A copy of the bytes in the arena; null when it is full.
static unsigned char* keep(const void* bytes, size_t count)
{
    if (count > sizeof trust.anchor_bytes - trust.bytes_used) {
        trust.full = true;
        return nullptr;
    }
    unsigned char* kept = trust.anchor_bytes + trust.bytes_used;
    memcpy(kept, bytes, count);
    trust.bytes_used += count;
    return kept;
}

// The decoder hands the subject over in pieces; they follow each other in
// the arena, from where the anchor's name starts.
static void keep_subject_piece(void* context, const void* bytes, size_t count)
{
    br_x500_name& name = *static_cast<br_x500_name*>(context);
    unsigned char* kept = keep(bytes, count);
    if (name.data == nullptr)
        name.data = kept;
    if (kept != nullptr)
        name.len += count;
}

static bool keep_key(const br_x509_pkey& key, br_x509_pkey& anchor_key)
{
    anchor_key = key;
    if (key.key_type == BR_KEYTYPE_RSA) {
        anchor_key.key.rsa.n = keep(key.key.rsa.n, key.key.rsa.nlen);
        anchor_key.key.rsa.e = keep(key.key.rsa.e, key.key.rsa.elen);
        return anchor_key.key.rsa.n != nullptr && anchor_key.key.rsa.e != nullptr;
    }
    anchor_key.key.ec.q = keep(key.key.ec.q, key.key.ec.qlen);
    return anchor_key.key.ec.q != nullptr;
}

// The certificate in trust.der as the next anchor; one that cannot be
// decoded is left out, as OpenSSL leaves it.
static void add_anchor(size_t length)
{
    if (trust.store.count == anchor_limit) {
        trust.full = true;
        return;
    }
    br_x509_trust_anchor& anchor = trust.anchors[trust.store.count];
    memset(&anchor, 0, sizeof anchor);
    size_t used_before = trust.bytes_used;
    br_x509_decoder_init(&trust.decoder, keep_subject_piece, &anchor.dn);
    br_x509_decoder_push(&trust.decoder, trust.der, length);
    const br_x509_pkey* key = br_x509_decoder_get_pkey(&trust.decoder);
    if (key == nullptr || trust.full || !keep_key(*key, anchor.pkey)) {
        trust.bytes_used = used_before;
        return;
    }
    // A CA signs the chain; a server's own certificate (a self-signed one,
    // given with --ca-file) is trusted directly as itself.
    anchor.flags = br_x509_decoder_isCA(&trust.decoder) ? BR_X509_TA_CA : 0;
    trust.store.count++;
}

// The whole file into trust.bundle; its length, or -1 with errno.
static long read_bundle(const char* file_name)
{
    int file = open(file_name, O_RDONLY | O_CLOEXEC);
    if (file == -1)
        return -1;
    size_t length = 0;
    for (;;) {
        ssize_t count = read(file, trust.bundle + length, sizeof trust.bundle - length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0 || (length += static_cast<size_t>(count)) == sizeof trust.bundle) {
            int error = count < 0 ? errno : length == sizeof trust.bundle ? EFBIG : 0;
            close(file);
            errno = error;
            return error != 0 ? -1 : static_cast<long>(length);
        }
    }
}

// The bundle to read: the one given, SSL_CERT_FILE, or the first system
// bundle there is.
static const char* bundle_name()
{
    const char* named = getenv("SSL_CERT_FILE");
    if (named != nullptr && named[0] != '\0')
        return named;
    for (const char* name : system_bundles)
        if (access(name, R_OK) == 0)
            return name;
    return nullptr;
}

const trust_store* load_trust_store(const char* ca_file, char* reason)
{
    const char* file_name = ca_file != nullptr ? ca_file : bundle_name();
    if (file_name == nullptr) {
        snprintf(reason, tls_line_size, "no trusted certificates: none of %s, %s, %s, %s exists (SSL_CERT_FILE "
                 "or --ca-file names a bundle)", system_bundles[0], system_bundles[1], system_bundles[2],
                 system_bundles[3]);
        return nullptr;
    }
    long length = read_bundle(file_name);
    if (length < 0) {
        snprintf(reason, tls_line_size, "cannot read trusted certificates from %s: %s", file_name, strerror(errno));
        return nullptr;
    }
    trust.store = {trust.anchors, 0};
    size_t at = 0;
    while (size_t der_length = next_pem_certificate(trust.bundle, static_cast<size_t>(length), at, trust.der))
        add_anchor(der_length);
    if (trust.store.count == 0)
        snprintf(reason, tls_line_size, "no certificate in %s", file_name);
    return trust.store.count > 0 ? &trust.store : nullptr;
}
