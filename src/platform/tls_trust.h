// BearSSL's trust anchors, read from a PEM bundle once per TLS run.
#pragma once

#include <bearssl.h>
#include <stddef.h>

struct trust_store {
    const br_x509_trust_anchor* anchors;
    size_t count;
};

// The anchors of `ca_file`; when it is null, of the file SSL_CERT_FILE
// names, else of the first of the systems' bundles that exists (Debian,
// Ubuntu and Alpine; Fedora and RHEL; Alpine's and the BSDs'; openSUSE).
// Null with `reason` (tls_line_size bytes) when none can be read or it
// holds no certificate.
const trust_store* load_trust_store(const char* ca_file, char* reason);
