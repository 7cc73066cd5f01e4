/* The floor: the least a client can do to submit one message.
 *
 *   floor ADDRESS FROM TO MESSAGE
 *
 * MESSAGE holds the content exactly as it goes on the wire, end of data
 * included. Seven round trips (greeting, HELO, MAIL FROM, RCPT TO, DATA,
 * content, quit), one write each, TCP_NODELAY, no transcript and no checks
 * of the reply codes. Exit status 0 unless the connection fails.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char reply[4096];

/* Reads until the last line of one reply (a line whose fourth byte is not '-'). */
static int read_reply(int fd)
{
    size_t have = 0, line = 0;
    for (;;) {
        if (have == sizeof reply)
            have = line = 0; /* a reply longer than the buffer: keep the tail */
        ssize_t got = read(fd, reply + have, sizeof reply - have);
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

static int say(int fd, const char *data, size_t size)
{
    return write(fd, data, size) == (ssize_t)size ? read_reply(fd) : -1;
}

int main(int argc, char **argv)
{
    static char message[262144]; /* the widest content: 32000 bytes quoted-printable */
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
    struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(25)};
    to.sin_addr.s_addr = inet_addr(argv[1]);
    if (connect(fd, (struct sockaddr *)&to, sizeof to) < 0 || read_reply(fd) < 0)
        return 2;
    int n;
    if (say(fd, "HELO floor\r\n", 12) < 0)
        return 2;
    n = snprintf(line, sizeof line, "MAIL FROM:<%s>\r\n", argv[2]);
    if (say(fd, line, (size_t)n) < 0)
        return 2;
    n = snprintf(line, sizeof line, "RCPT TO:<%s>\r\n", argv[3]);
    if (say(fd, line, (size_t)n) < 0)
        return 2;
    if (say(fd, "DATA\r\n", 6) < 0 || say(fd, message, (size_t)size) < 0
        || say(fd, "QUIT\r\n", 6) < 0)
        return 2;
    close(fd);
    return 0;
}
