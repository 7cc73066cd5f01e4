// TLS on Windows through SChannel (secur32 for the records, crypt32 for the
// certificates), part of every Windows: nothing to ship. SChannel's own
// check of the server's certificate is off (manual validation): under Wine
// 8 it lets a wrong name, an expired certificate, an unknown CA and a
// self-signed one through. The chain and the name are checked here, the
// chain's trust status among them: Wine's SSL policy passes a chain that
// reaches no trusted root.
#include "platform/tls.h"

#include "platform/sockets.h"
#include "platform/system.h"

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <windows.h>

#include <subauth.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

// A TLS record holds at most 2^14 bytes of data; its protected form adds at
// most 2048 (RFC 5246 6.2.3) and its 5-byte header. The handshake's flight
// of certificates may span several records: room for two whole records.
constexpr size_t record_size = 16384 + 2048 + 5;
constexpr size_t incoming_size = 2 * record_size;
// A --ca-file is read whole; Debian's bundle of every public root is 220 KB.
constexpr size_t ca_file_limit = 1 << 20;
constexpr size_t certificate_limit = 16384;    // one certificate's DER bytes
constexpr int server_name_limit = 256;         // UTF-16 units, the NUL included

struct schannel_state {
    SOCKET socket;
    CredHandle credentials;
    CtxtHandle context;
    bool has_credentials;
    bool has_context;
    SecPkgContext_StreamSizes sizes;
    wchar_t server_name[server_name_limit];
    bool name_in_hello;                     // sent as SNI: a name, not an address
    bool handshake_send_failed;             // a message of the handshake did not go out
    bool handshake_done;                    // a session to close: the handshake completed
    int server_alert;                       // the fatal alert the server sent in the handshake; -1: none
    char incoming[incoming_size];           // received, not yet decrypted
    size_t incoming_count;
    char plain[record_size];                // decrypted, not yet handed out
    size_t plain_start;
    size_t plain_count;
    char outgoing[record_size];             // one record being sent
    char negotiated[tls_line_size];
    char failure[tls_line_size];            // why the latest send or receive failed
};

static schannel_state tls;
static char ca_text[ca_file_limit + 1];

// The DLLs are loaded when TLS is asked for, not at the start: a plain run
// loads neither. SChannel's calls come in one table (SSPI's own), crypt32's
// one by one.
struct crypt32_functions {
    decltype(&::CertAddEncodedCertificateToStore) CertAddEncodedCertificateToStore;
    decltype(&::CertAddStoreToCollection) CertAddStoreToCollection;
    decltype(&::CertCloseStore) CertCloseStore;
    decltype(&::CertFindCertificateInStore) CertFindCertificateInStore;
    decltype(&::CertFindExtension) CertFindExtension;
    decltype(&::CertFreeCertificateChain) CertFreeCertificateChain;
    decltype(&::CertFreeCertificateContext) CertFreeCertificateContext;
    decltype(&::CertGetCertificateChain) CertGetCertificateChain;
    decltype(&::CertOpenStore) CertOpenStore;
    decltype(&::CertVerifyCertificateChainPolicy) CertVerifyCertificateChainPolicy;
    decltype(&::CertVerifyTimeValidity) CertVerifyTimeValidity;
    decltype(&::CertCompareCertificateName) CertCompareCertificateName;
    decltype(&::CryptDecodeObjectEx) CryptDecodeObjectEx;
    decltype(&::CryptStringToBinaryA) CryptStringToBinaryA;
};

static SecurityFunctionTableW* sspi;
static crypt32_functions crypt32;

// The DLL from the system's directory, never one beside the program.
static HMODULE load_system_dll(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + 1 + wcslen(name) >= MAX_PATH)
        return nullptr;
    path[length] = L'\\';
    wcscpy(path + length + 1, name);
    return LoadLibraryW(path);
}

// GetProcAddress hands out every function as a FARPROC; its bytes are the
// function's address whatever its type.
template <typename Function>
static bool find(HMODULE dll, const char* name, Function& function)
{
    FARPROC found = GetProcAddress(dll, name);
    memcpy(&function, &found, sizeof function);
    return found != nullptr;
}

static bool load_crypt32()
{
    HMODULE dll = load_system_dll(L"crypt32.dll");
    return dll != nullptr &&
        find(dll, "CertAddEncodedCertificateToStore", crypt32.CertAddEncodedCertificateToStore) &&
        find(dll, "CertAddStoreToCollection", crypt32.CertAddStoreToCollection) &&
        find(dll, "CertCloseStore", crypt32.CertCloseStore) &&
        find(dll, "CertFindCertificateInStore", crypt32.CertFindCertificateInStore) &&
        find(dll, "CertFindExtension", crypt32.CertFindExtension) &&
        find(dll, "CertFreeCertificateChain", crypt32.CertFreeCertificateChain) &&
        find(dll, "CertFreeCertificateContext", crypt32.CertFreeCertificateContext) &&
        find(dll, "CertGetCertificateChain", crypt32.CertGetCertificateChain) &&
        find(dll, "CertOpenStore", crypt32.CertOpenStore) &&
        find(dll, "CertVerifyCertificateChainPolicy", crypt32.CertVerifyCertificateChainPolicy) &&
        find(dll, "CertVerifyTimeValidity", crypt32.CertVerifyTimeValidity) &&
        find(dll, "CertCompareCertificateName", crypt32.CertCompareCertificateName) &&
        find(dll, "CryptDecodeObjectEx", crypt32.CryptDecodeObjectEx) &&
        find(dll, "CryptStringToBinaryA", crypt32.CryptStringToBinaryA);
}

// Both DLLs, once a run; false when either is missing.
static bool load_libraries()
{
    if (sspi != nullptr)
        return true;
    HMODULE dll = load_system_dll(L"secur32.dll");
    INIT_SECURITY_INTERFACE_W initialize = nullptr;
    if (dll == nullptr || !find(dll, "InitSecurityInterfaceW", initialize) || !load_crypt32())
        return false;
    sspi = initialize();
    return sspi != nullptr;
}

// Milliseconds left until the deadline; 0 once it has passed, so that what
// came meanwhile is still taken (a process stopped and continued late).
static int left_until(long long deadline)
{
    long long left = deadline - monotonic_milliseconds();
    return left > 0 ? (left < 0x7fffffff ? static_cast<int>(left) : 0x7fffffff) : 0;
}

// Waits until the socket can be read (or written) or the deadline passes.
static bool wait_for_socket(bool for_writing, long long deadline)
{
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(tls.socket, &ready);
    int milliseconds = left_until(deadline);
    timeval limit = {milliseconds / 1000, milliseconds % 1000 * 1000};
    int count = select(0, for_writing ? nullptr : &ready, for_writing ? &ready : nullptr, nullptr, &limit);
    if (count == 0)
        WSASetLastError(WSAETIMEDOUT);
    return count > 0;
}

// Sends all the bytes by the deadline; false on a failure or a time-out.
static bool send_raw(const char* bytes, size_t count, long long deadline)
{
    while (count > 0) {
        if (!wait_for_socket(true, deadline))
            return false;
        int chunk = count < 0x40000000 ? static_cast<int>(count) : 0x40000000;
        int sent = send(tls.socket, bytes, chunk, 0);
        if (sent == SOCKET_ERROR)
            return false;
        bytes += sent;
        count -= static_cast<size_t>(sent);
    }
    return true;
}

// Receives more protected bytes behind those kept: their count, 0 at the
// connection's end, -1 on a failure or a time-out (WSAETIMEDOUT).
static int receive_raw(long long deadline)
{
    size_t room = incoming_size - tls.incoming_count;
    if (room == 0) {
        WSASetLastError(WSAEMSGSIZE);
        return -1;
    }
    if (!wait_for_socket(false, deadline))
        return -1;
    int count = recv(tls.socket, tls.incoming + tls.incoming_count, static_cast<int>(room), 0);
    if (count == SOCKET_ERROR)
        return -1;
    tls.incoming_count += static_cast<size_t>(count);
    return count;
}

// "the TLS handshake failed (0x80090326)": SChannel's status, for its
// documentation (SEC_E_ILLEGAL_MESSAGE here: the server sent an alert).
static void set_reason(char* reason, const char* text, long code)
{
    snprintf(reason, tls_line_size, "%s (0x%08lx)", text, static_cast<unsigned long>(code));
}

// Why receive_raw came back with `count` (0 or -1), or send_raw with false
// (-1), in the words of the other builds.
static void socket_failure(int count, char* reason)
{
    if (count == 0)
        snprintf(reason, tls_line_size, "the server closed the connection");
    else if (WSAGetLastError() == WSAETIMEDOUT)
        snprintf(reason, tls_line_size, "timed out");
    else
        snprintf(reason, tls_line_size, "Winsock error %d", WSAGetLastError());
}

// TLS 1.2, and 1.3 where the system has it: SCH_CREDENTIALS says which
// versions are not wanted (Windows 10 1809 and later); an older system knows
// only SCHANNEL_CRED, which names those wanted, and there 1.2 is the newest.
// Never 1.0 or 1.1: measured under Wine 8, SCH_CREDENTIALS is taken but its
// disabled protocols are not, so the version is also checked once the
// handshake is done (old_protocol).
static SECURITY_STATUS acquire_credentials()
{
    wchar_t package[] = UNISP_NAME_W;
    DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    TLS_PARAMETERS parameters = {};
    parameters.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
    SCH_CREDENTIALS newer = {};
    newer.dwVersion = SCH_CREDENTIALS_VERSION;
    newer.dwFlags = flags;
    newer.cTlsParameters = 1;
    newer.pTlsParameters = &parameters;
    SECURITY_STATUS status = sspi->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                             &newer, nullptr, nullptr, &tls.credentials, nullptr);
    if (status == SEC_E_OK)
        return status;
    SCHANNEL_CRED older = {};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    older.dwFlags = flags;
    return sspi->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr,
                                           nullptr, &tls.credentials, nullptr);
}

constexpr DWORD context_requests = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
    ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
    ISC_REQ_MANUAL_CRED_VALIDATION;

// Keeps the bytes SChannel did not read (SECBUFFER_EXTRA: the start of the
// next record) at the front of tls.incoming, or none.
static void keep_extra(const SecBuffer& extra)
{
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0) {
        memmove(tls.incoming, tls.incoming + tls.incoming_count - extra.cbBuffer, extra.cbBuffer);
        tls.incoming_count = extra.cbBuffer;
    } else {
        tls.incoming_count = 0;
    }
}

// One step of the handshake over what has come so far: sends what SChannel
// has to say, keeps what it did not read. Returns its status.
static SECURITY_STATUS handshake_step(long long deadline)
{
    SecBuffer in[2] = {{static_cast<unsigned long>(tls.incoming_count), SECBUFFER_TOKEN, tls.incoming},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_list = {SECBUFFER_VERSION, 2, in};
    SecBuffer out[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc out_list = {SECBUFFER_VERSION, 2, out};
    unsigned long attributes = 0;
    wchar_t* target = tls.name_in_hello ? tls.server_name : nullptr;
    SECURITY_STATUS status = sspi->InitializeSecurityContextW(
        &tls.credentials, tls.has_context ? &tls.context : nullptr, target, context_requests, 0, 0,
        tls.has_context ? &in_list : nullptr, 0, &tls.context, &out_list, &attributes, nullptr);
    tls.has_context = true;
    if (status == SEC_E_INCOMPLETE_MESSAGE)
        return status;
    if (out[0].pvBuffer != nullptr && out[0].cbBuffer > 0 &&
        !send_raw(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer, deadline))
        tls.handshake_send_failed = true;   // the socket's error tells why
    for (SecBuffer& buffer : out)
        if (buffer.pvBuffer != nullptr)
            sspi->FreeContextBuffer(buffer.pvBuffer);
    keep_extra(in[1]);
    return status;
}

// A fatal alert record at the front of what came (RFC 8446 5.1 and 6: type
// 21, a version, a length of 2, the level 2 and the description) is kept:
// SChannel's status for it says only that the handshake failed.
static void note_server_alert()
{
    const unsigned char* record = reinterpret_cast<const unsigned char*>(tls.incoming);
    if (tls.incoming_count >= 7 && record[0] == 21 && record[3] == 0 && record[4] == 2 && record[5] == 2)
        tls.server_alert = record[6];
}

// Why the handshake failed, in the other builds' words where they have them.
static void handshake_failure(SECURITY_STATUS status, char* reason)
{
    if (tls.server_alert == 70)   // protocol_version: a server of TLS 1.3 alone, or of 1.1 or older
        snprintf(reason, tls_line_size, "tlsv1 alert protocol version (the server offers no TLS 1.2)");
    else if (tls.server_alert >= 0)
        snprintf(reason, tls_line_size, "the server sent TLS alert %d", tls.server_alert);
    else if (tls.handshake_send_failed)
        socket_failure(-1, reason);
    else
        set_reason(reason, "the TLS handshake failed", status);
}

// The handshake's round trips, each within what is left until the deadline.
static bool run_handshake(long long deadline, char* reason)
{
    tls.handshake_send_failed = false;
    tls.server_alert = -1;
    SECURITY_STATUS status = handshake_step(deadline);
    while (!tls.handshake_send_failed && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE)) {
        if (status == SEC_E_INCOMPLETE_MESSAGE || tls.incoming_count == 0) {
            int count = receive_raw(deadline);
            if (count <= 0) {
                socket_failure(count, reason);
                return false;
            }
        }
        note_server_alert();
        status = handshake_step(deadline);
    }
    if (status != SEC_E_OK || tls.handshake_send_failed)
        handshake_failure(status, reason);
    tls.handshake_done = status == SEC_E_OK && !tls.handshake_send_failed;
    return tls.handshake_done;
}

// Adds each PEM certificate of the text to the store; returns how many.
static int add_pem_certificates(HCERTSTORE store, const char* text)
{
    static const char begin[] = "-----BEGIN CERTIFICATE-----";
    static const char end[] = "-----END CERTIFICATE-----";
    static BYTE der[certificate_limit];
    int added = 0;
    for (const char* at = strstr(text, begin); at != nullptr; at = strstr(at, begin)) {
        const char* body = at + sizeof begin - 1;
        const char* stop = strstr(body, end);
        if (stop == nullptr)
            break;
        DWORD length = sizeof der;
        if (crypt32.CryptStringToBinaryA(body, static_cast<DWORD>(stop - body), CRYPT_STRING_BASE64, der,
                                         &length, nullptr, nullptr) &&
            crypt32.CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, length,
                                                     CERT_STORE_ADD_ALWAYS, nullptr))
            added++;
        at = stop + sizeof end - 1;
    }
    return added;
}

// The whole file into ca_text, NUL-terminated: its length, or -1 when it
// cannot be read or is over the limit.
static long read_whole_file(const char* name)
{
    int file = open_for_reading(name);
    if (file < 0)
        return -1;
    size_t length = 0;
    long count;
    while ((count = read_file(file, ca_text + length, ca_file_limit + 1 - length)) > 0)
        length += static_cast<size_t>(count);
    close_file(file);
    if (count < 0 || length > ca_file_limit)
        return -1;
    ca_text[length] = '\0';
    return static_cast<long>(length);
}

// The PEM certificates of the file, in a store of their own; null, with the
// reason, when the file cannot be read or holds none.
static HCERTSTORE read_ca_file(const char* name, char* reason)
{
    size_t size = tls_line_size;
    if (read_whole_file(name) < 0) {
        snprintf(reason, size, "cannot read trusted certificates from %s", name);
        return nullptr;
    }
    HCERTSTORE store = crypt32.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store != nullptr && add_pem_certificates(store, ca_text) == 0) {
        crypt32.CertCloseStore(store, 0);
        store = nullptr;
    }
    if (store == nullptr)
        snprintf(reason, size, "cannot read trusted certificates from %s (no PEM certificate in it)", name);
    return store;
}

// The faults in the other builds' words (OpenSSL's), so that a transcript
// reads the same on each.
static const char not_trusted[] = "unable to get local issuer certificate";

// Whether the chain's first certificate out of its time is so for having
// expired or for not being valid yet.
static const char* time_fault(const CERT_CHAIN_CONTEXT* chain)
{
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD at = 0; at < simple->cElement; at++) {
        const CERT_CHAIN_ELEMENT* element = simple->rgpElement[at];
        if (element->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID)
            return crypt32.CertVerifyTimeValidity(nullptr, element->pCertContext->pCertInfo) < 0
                       ? "certificate is not yet valid" : "certificate has expired";
    }
    return "certificate has expired";
}

// Why a chain's trust status refuses it, in a few words; null when nothing
// does. With a CA file its certificates are the roots, so an untrusted root
// is looked at by the caller; no revocation is asked for.
static const char* trust_fault(const CERT_CHAIN_CONTEXT* chain, bool own_roots)
{
    DWORD status = chain->TrustStatus.dwErrorStatus;
    if (own_roots)
        status &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    if (status == 0)
        return nullptr;
    if (status & CERT_TRUST_IS_NOT_TIME_VALID)
        return time_fault(chain);
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
        return not_trusted;
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        return "certificate signature failure";
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return "unsupported certificate purpose";
    return "certificate verify failed";
}

// Whether the chain ends in one of the CA file's certificates.
static bool ends_in(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE roots)
{
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    PCCERT_CONTEXT found = crypt32.CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                              root, nullptr);
    if (found == nullptr)
        return false;
    crypt32.CertFreeCertificateContext(found);
    return true;
}

// Whether the chain is the server's certificate alone, issued by itself: a
// root of its own that is not trusted, or not one of the CA file's.
static bool self_issued(const CERT_CHAIN_CONTEXT* chain)
{
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const CERT_INFO* info = simple->rgpElement[0]->pCertContext->pCertInfo;
    return simple->cElement == 1 &&
           crypt32.CertCompareCertificateName(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&info->Subject),
                                              const_cast<CERT_NAME_BLOB*>(&info->Issuer));
}

// The chain's trust, as crypt32 built it from the system's roots, or from
// the CA file's certificates only.
static const char* chain_fault(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE roots)
{
    const char* fault = trust_fault(chain, roots != nullptr);
    if (fault == nullptr && roots != nullptr && !ends_in(chain, roots))
        return not_trusted;
    return fault;
}

// The SSL policy's checks to leave out (wininet.h's SECURITY_FLAG_IGNORE_*
// values, which the policy takes; no need of wininet for two numbers).
constexpr DWORD ignore_unknown_ca = 0x00000100;
constexpr DWORD ignore_name = 0x00001000;

// SChannel's rules for a TLS server's chain, the name among them; an
// address is looked at apart (see names_address), and with a CA file the
// root was (chain_fault).
static const char* policy_fault(const CERT_CHAIN_CONTEXT* chain, bool is_address, bool own_roots)
{
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = (own_roots ? ignore_unknown_ca : 0) | (is_address ? ignore_name : 0);
    ssl.pwszServerName = tls.server_name;
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS outcome = {};
    outcome.cbSize = sizeof outcome;
    if (!crypt32.CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &outcome))
        return "certificate verify failed";
    switch (static_cast<HRESULT>(outcome.dwError)) {
    case 0:
        return nullptr;
    case CERT_E_CN_NO_MATCH:
        return "hostname mismatch";
    case CERT_E_EXPIRED:
        return time_fault(chain);
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
        return not_trusted;
    default:
        return "certificate verify failed";
    }
}

// The address's bytes (4 or 16) from the text typed: bare, or in brackets
// with or without RFC 5321's "IPv6:"; 0 when it is none.
static size_t address_bytes(const char* text, unsigned char* bytes)
{
    char bare[64];
    size_t length = strlen(text);
    if (length >= 2 && text[0] == '[' && text[length - 1] == ']') {
        text++;
        length -= 2;
        if (length > 5 && strncmp(text, "IPv6:", 5) == 0) {
            text += 5;
            length -= 5;
        }
    }
    if (length >= sizeof bare)
        return 0;
    memcpy(bare, text, length);
    bare[length] = '\0';
    if (inet_pton(AF_INET, bare, bytes) == 1)
        return 4;
    return inet_pton(AF_INET6, bare, bytes) == 1 ? 16 : 0;
}

// Whether one of the certificate's subject alternative names is the
// address typed (RFC 6125 6.2.1: an address is only ever an iPAddress name).
static bool names_address(PCCERT_CONTEXT certificate, const char* typed)
{
    unsigned char address[16];
    size_t length = address_bytes(typed, address);
    CERT_EXTENSION* extension = crypt32.CertFindExtension(szOID_SUBJECT_ALT_NAME2,
        certificate->pCertInfo->cExtension, certificate->pCertInfo->rgExtension);
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (length == 0 || extension == nullptr ||
        !crypt32.CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    bool found = false;
    for (DWORD at = 0; at < names->cAltEntry && !found; at++) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[at];
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == length &&
                memcmp(entry.IPAddress.pbData, address, length) == 0;
    }
    LocalFree(names);
    return found;
}

// The chain from the server's certificate, with what the server sent
// besides it and the CA file's certificates to build it from.
static const CERT_CHAIN_CONTEXT* build_chain(PCCERT_CONTEXT certificate, HCERTSTORE roots)
{
    HCERTSTORE others = crypt32.CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (others == nullptr)
        return nullptr;
    crypt32.CertAddStoreToCollection(others, certificate->hCertStore, 0, 0);
    if (roots != nullptr)
        crypt32.CertAddStoreToCollection(others, roots, 0, 0);
    char server_use[] = szOID_PKIX_KP_SERVER_AUTH;
    char* uses[] = {server_use};
    CERT_CHAIN_PARA parameters = {};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = uses;
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    if (!crypt32.CertGetCertificateChain(nullptr, certificate, nullptr, others, &parameters, 0, nullptr,
                                 const_cast<PCCERT_CHAIN_CONTEXT*>(&chain)))
        chain = nullptr;
    crypt32.CertCloseStore(others, 0);
    return chain;
}

// Checks the server's certificate: its chain up to a trusted root, then its
// name. Returns why it is refused, or null.
static const char* certificate_fault(HCERTSTORE roots, bool is_address, const char* typed_name)
{
    PCCERT_CONTEXT certificate = nullptr;
    if (sspi->QueryContextAttributesW(&tls.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
        certificate == nullptr)
        return "the server sent no certificate";
    const CERT_CHAIN_CONTEXT* chain = build_chain(certificate, roots);
    const char* fault = chain == nullptr ? "certificate verify failed" : nullptr;
    if (fault == nullptr)
        fault = chain_fault(chain, roots);
    if (fault == nullptr)
        fault = policy_fault(chain, is_address, roots != nullptr);
    if (fault == not_trusted && self_issued(chain))
        fault = "self-signed certificate";
    if (fault == nullptr && is_address && !names_address(certificate, typed_name))
        fault = "IP address mismatch";
    if (chain != nullptr)
        crypt32.CertFreeCertificateChain(chain);
    crypt32.CertFreeCertificateContext(certificate);
    return fault;
}

// Takes the data out of a record decrypted in place, and keeps the bytes
// after it for the next.
static void take_record(SecBuffer* buffers)
{
    tls.plain_start = 0;
    tls.plain_count = 0;
    const SecBuffer* extra = nullptr;
    for (int at = 1; at < 4; at++) {
        if (buffers[at].BufferType == SECBUFFER_DATA) {
            memcpy(tls.plain, buffers[at].pvBuffer, buffers[at].cbBuffer);
            tls.plain_count = buffers[at].cbBuffer;
        } else if (buffers[at].BufferType == SECBUFFER_EXTRA) {
            extra = &buffers[at];
        }
    }
    keep_extra(extra != nullptr ? *extra : SecBuffer{0, SECBUFFER_EMPTY, nullptr});
}

// Decrypts the first record held, in place: its data and what follows it
// are among `buffers` then. SEC_E_INCOMPLETE_MESSAGE when no whole record is.
static SECURITY_STATUS decrypt_first(SecBuffer* buffers)
{
    if (tls.incoming_count == 0)
        return SEC_E_INCOMPLETE_MESSAGE;
    buffers[0] = {static_cast<unsigned long>(tls.incoming_count), SECBUFFER_DATA, tls.incoming};
    for (int at = 1; at < 4; at++)
        buffers[at] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc list = {SECBUFFER_VERSION, 4, buffers};
    return sspi->DecryptMessage(&tls.context, &list, 0, nullptr);
}

// Decrypts the next whole record among the bytes received, receiving more
// until one is there: 1 when it is done (its data may be empty), 0 at the
// server's close_notify or the connection's end, -1 when the socket failed
// or timed out, -2 when a record did not decrypt.
static int decrypt_next(long long deadline)
{
    for (;;) {
        SecBuffer buffers[4];
        SECURITY_STATUS status = decrypt_first(buffers);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            int count = receive_raw(deadline);
            if (count <= 0)
                return count;
            continue;
        }
        if (status == SEC_I_CONTEXT_EXPIRED)
            return 0;
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE)
            return -2;
        take_record(buffers);
        // TLS 1.3's tickets after the handshake come as a renegotiation:
        // SChannel takes them through the handshake call.
        tls.handshake_send_failed = false;
        if (status == SEC_I_RENEGOTIATE && (handshake_step(deadline) != SEC_E_OK || tls.handshake_send_failed))
            return -2;
        return 1;
    }
}

// The error number of a record that does not decrypt or encrypt (forged, or
// cut into): the connection is of no more use, as Winsock says of one it
// aborted.
constexpr int record_failed = WSAECONNABORTED;

// A receive's failure, `outcome` as decrypt_next returned it, told in
// tls.failure; SOCKET_ERROR, or 0 for the end.
static int receive_ended(int outcome)
{
    if (outcome == -2) {
        snprintf(tls.failure, sizeof tls.failure, "a TLS record did not decrypt");
        WSASetLastError(record_failed);
    } else if (outcome < 0) {
        socket_failure(outcome, tls.failure);
    }
    return outcome < 0 ? SOCKET_ERROR : 0;
}

int tls_receive(char* bytes, size_t size, long long deadline)
{
    while (tls.plain_count == 0) {
        int outcome = decrypt_next(deadline);
        if (outcome <= 0)
            return receive_ended(outcome);
    }
    size_t count = tls.plain_count < size ? tls.plain_count : size;
    memcpy(bytes, tls.plain + tls.plain_start, count);
    tls.plain_start += count;
    tls.plain_count -= count;
    return static_cast<int>(count);
}

// Decrypts what is held already, without reading the socket, while no
// data is: a record that came with the handshake's last bytes (implicit
// TLS's greeting) or after the one taken. A part of a record waits for
// tls_receive, as does a record that fails, which tls_receive reports.
static void decrypt_held()
{
    while (tls.plain_count == 0 && tls.incoming_count > 0) {
        SecBuffer buffers[4];
        if (decrypt_first(buffers) != SEC_E_OK)
            return;
        take_record(buffers);
    }
}

size_t tls_buffered()
{
    if (tls.has_context)
        decrypt_held();
    return tls.plain_count;
}

const char* tls_failure()
{
    return tls.failure;
}

// Sends the bytes as records of at most the negotiated size.
int tls_send(const char* bytes, size_t count, long long deadline)
{
    char* header = tls.outgoing;
    char* data = header + tls.sizes.cbHeader;
    for (size_t done = 0; done < count;) {
        size_t chunk = count - done < tls.sizes.cbMaximumMessage ? count - done : tls.sizes.cbMaximumMessage;
        memcpy(data, bytes + done, chunk);
        SecBuffer buffers[4] = {{tls.sizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
                                {static_cast<unsigned long>(chunk), SECBUFFER_DATA, data},
                                {tls.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, data + chunk},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc list = {SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status = sspi->EncryptMessage(&tls.context, 0, &list, 0);
        if (status != SEC_E_OK) {
            set_reason(tls.failure, "a TLS record did not encrypt", status);
            WSASetLastError(record_failed);
            return SOCKET_ERROR;
        }
        if (!send_raw(header, buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer, deadline)) {
            socket_failure(-1, tls.failure);
            return SOCKET_ERROR;
        }
        done += chunk;
    }
    return static_cast<int>(count);
}

static const char* protocol_name(DWORD protocol)
{
    if (protocol & SP_PROT_TLS1_3_CLIENT)
        return "TLSv1.3";
    if (protocol & SP_PROT_TLS1_2_CLIENT)
        return "TLSv1.2";
    return "TLS";
}

// "TLSv1.2, TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384 (SChannel's name of the
// cipher suite), certificate of NAME verified".
static void describe_session(const char* typed_name)
{
    SecPkgContext_ConnectionInfo connection = {};
    sspi->QueryContextAttributesW(&tls.context, SECPKG_ATTR_CONNECTION_INFO, &connection);
    SecPkgContext_CipherInfo cipher = {};
    cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    char suite[SZ_ALG_MAX_SIZE * 3] = "";
    if (sspi->QueryContextAttributesW(&tls.context, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK)
        WideCharToMultiByte(CP_UTF8, 0, cipher.szCipherSuite, -1, suite, sizeof suite, nullptr, nullptr);
    if (suite[0] == '\0')
        snprintf(suite, sizeof suite, "cipher 0x%04x of %lu bits", static_cast<unsigned>(connection.aiCipher),
                 static_cast<unsigned long>(connection.dwCipherStrength));
    snprintf(tls.negotiated, sizeof tls.negotiated, "%s, %s, certificate of %s verified",
             protocol_name(connection.dwProtocol), suite, typed_name);
}

const char* tls_negotiated()
{
    return tls.negotiated;
}

// Whether the handshake ended in a version before TLS 1.2, which a system
// that does not heed the credentials' versions may let through.
static bool old_protocol(char* reason)
{
    size_t size = tls_line_size;
    SecPkgContext_ConnectionInfo connection = {};
    if (sspi->QueryContextAttributesW(&tls.context, SECPKG_ATTR_CONNECTION_INFO, &connection) == SEC_E_OK &&
        (connection.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) != 0)
        return false;
    snprintf(reason, size, "unsupported protocol (the server offers no TLS 1.2)");
    return true;
}

// The handshake, its checks and the record sizes; false with the reason.
static bool start_session(HCERTSTORE roots, const tls_peer& peer, long long deadline, char* reason)
{
    SECURITY_STATUS status = acquire_credentials();
    if (status != SEC_E_OK) {
        set_reason(reason, "SChannel has no TLS 1.2 or 1.3 here", status);
        return false;
    }
    tls.has_credentials = true;
    if (!run_handshake(deadline, reason) || old_protocol(reason))
        return false;
    const char* fault = certificate_fault(roots, peer.is_address, peer.server_name);
    if (fault != nullptr) {
        snprintf(reason, tls_line_size, "%s", fault);
        return false;
    }
    if (sspi->QueryContextAttributesW(&tls.context, SECPKG_ATTR_STREAM_SIZES, &tls.sizes) != SEC_E_OK ||
        tls.sizes.cbHeader + tls.sizes.cbMaximumMessage + tls.sizes.cbTrailer > record_size) {
        snprintf(reason, tls_line_size, "SChannel's TLS records do not fit");
        return false;
    }
    describe_session(peer.server_name);
    return true;
}

bool tls_start(SOCKET socket_handle, const tls_peer& peer, long long deadline, char* reason)
{
    if (!load_libraries()) {
        snprintf(reason, tls_line_size, "cannot load SChannel (secur32.dll, crypt32.dll)");
        return false;
    }
    tls.socket = socket_handle;
    tls.name_in_hello = !peer.is_address;
    if (MultiByteToWideChar(CP_UTF8, 0, peer.server_name, -1, tls.server_name, server_name_limit) == 0) {
        snprintf(reason, tls_line_size, "the server's name is too long for TLS");
        return false;
    }
    HCERTSTORE roots = nullptr;
    if (peer.ca_file != nullptr && (roots = read_ca_file(peer.ca_file, reason)) == nullptr)
        return false;
    bool started = start_session(roots, peer, deadline, reason);
    if (roots != nullptr)
        crypt32.CertCloseStore(roots, 0);
    return started;
}

// The close notification, as a shutdown token that the handshake call
// turns into the alert; sent if the socket takes it now.
static void send_close_notify()
{
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer token = {sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
    SecBufferDesc token_list = {SECBUFFER_VERSION, 1, &token};
    if (sspi->ApplyControlToken(&tls.context, &token_list) != SEC_E_OK)
        return;
    SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_list = {SECBUFFER_VERSION, 1, &out};
    unsigned long attributes = 0;
    SECURITY_STATUS status = sspi->InitializeSecurityContextW(&tls.credentials, &tls.context, nullptr,
        context_requests, 0, 0, nullptr, 0, &tls.context, &out_list, &attributes, nullptr);
    if (status == SEC_E_OK && out.pvBuffer != nullptr)
        send_raw(static_cast<const char*>(out.pvBuffer), out.cbBuffer, monotonic_milliseconds());
    if (out.pvBuffer != nullptr)
        sspi->FreeContextBuffer(out.pvBuffer);
}

// The session's keys are SChannel's to free; what it decrypted for this
// program, and what was sent (the login among it), are wiped here.
void tls_close()
{
    if (tls.has_context) {
        // A handshake that failed has no session to close: the server's
        // alert, or the failure, has ended it.
        if (tls.handshake_done)
            send_close_notify();
        sspi->DeleteSecurityContext(&tls.context);
    }
    if (tls.has_credentials)
        sspi->FreeCredentialsHandle(&tls.credentials);
    SecureZeroMemory(&tls, sizeof tls);
}

// SChannel is the system's, and has no version of its own: the system's
// (RtlGetVersion, which tells it whatever the program's manifest says).
const char* tls_library()
{
    static char line[64];
    using get_version = LONG(WINAPI*)(OSVERSIONINFOW*);
    get_version call = nullptr;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (ntdll == nullptr || !find(ntdll, "RtlGetVersion", call) || call(&version) != 0)
        return "SChannel";
    snprintf(line, sizeof line, "SChannel (Windows %lu.%lu.%lu)", version.dwMajorVersion,
             version.dwMinorVersion, version.dwBuildNumber);
    return line;
}
