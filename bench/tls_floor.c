/* The TLS floor: the least a client of OpenSSL can do to submit one message
 * through implicit TLS, for bench/tls_run to set quillet's time against.
 *
 *   tls_floor CA_FILE FROM TO MESSAGE
 *
 * Connects to 127.0.0.1:465 with TCP_NODELAY, makes the handshake as quillet
 * does (TLS 1.2 at least, the chain verified against CA_FILE, the address
 * 127.0.0.1 checked against the certificate's), then the seven round trips
 * (greeting, EHLO, MAIL FROM, RCPT TO, DATA, content, quit), one write
 * each, no transcript and no checks of the reply codes. MESSAGE holds the
 * content as it goes on the wire, end of data included. Linked to libssl as
 * any program is, not opened with dlopen. Exit status 0 unless the
 * connection or the handshake fails.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char reply[4096];

/* Reads until the last line of one reply (a line whose fourth byte is not '-'). */
static int read_reply(SSL *tls)
{
    size_t have = 0, line = 0;
    for (;;) {
        if (have == sizeof reply)
            have = line = 0;
        int got = SSL_read(tls, reply + have, (int)(sizeof reply - have));
        if (got <= 0)
            return -1;
        have += (size_t)got;
        for (size_t i = line; i < have; i++) {
            if (reply[i] != '\n')
                continue;
            if (i - line < 4 || reply[line + 3] != '-')
                return 0;
            line = i + 1;
        }
    }
}

static int say(SSL *tls, const char *data, size_t size)
{
    return SSL_write(tls, data, (int)size) == (int)size ? read_reply(tls) : -1;
}

static SSL *handshake(int fd, const char *ca_file)
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, NULL);
    if (SSL_CTX_load_verify_locations(context, ca_file, NULL) != 1)
        return NULL;
    SSL *tls = SSL_new(context);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), "127.0.0.1");
    SSL_set_fd(tls, fd);
    return SSL_connect(tls) == 1 ? tls : NULL;
}

int main(int argc, char **argv)
{
    static char message[262144];
    char line[1024];
    if (argc != 5)
        return 1;
    int file = open(argv[4], O_RDONLY);
    ssize_t size = file < 0 ? -1 : read(file, message, sizeof message);
    if (size < 0)
        return 1;
    close(file);

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(465)};
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (connect(fd, (struct sockaddr *)&to, sizeof to) < 0)
        return 2;
    SSL *tls = handshake(fd, argv[1]);
    if (tls == NULL || read_reply(tls) < 0 || say(tls, "EHLO floor\r\n", 12) < 0)
        return 2;
    int n = snprintf(line, sizeof line, "MAIL FROM:<%s>\r\n", argv[2]);
    if (say(tls, line, (size_t)n) < 0)
        return 2;
    n = snprintf(line, sizeof line, "RCPT TO:<%s>\r\n", argv[3]);
    if (say(tls, line, (size_t)n) < 0)
        return 2;
    if (say(tls, "DATA\r\n", 6) < 0 || say(tls, message, (size_t)size) < 0 || say(tls, "QUIT\r\n", 6) < 0)
        return 2;
    SSL_shutdown(tls);
    close(fd);
    return 0;
}
