/* An SMTP sink for the benchmark: listens on 127.0.0.1:25, serves one
 * connection after another and answers every command at once.
 *
 * For each message it writes to standard output a line with the length of
 * the content (the bytes after the DATA reply, end of data included, as
 * received) and then the content itself, so the harness can check what each
 * client sent. Prints "ready\n" once it listens.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

static char buf[1 << 20];

static void put(int fd, const char *text)
{
    /* a failed write means the client went away; the next read notices */
    ssize_t written = write(fd, text, strlen(text));
    (void)written;
}

static void report(const char *content, size_t size)
{
    printf("%zu\n", size);
    fwrite(content, 1, size, stdout);
    fflush(stdout);
}

static void serve(int fd)
{
    size_t have = 0, start = 0; /* start: first byte not yet consumed */
    int in_data = 0;
    put(fd, "220 sink ready\r\n");
    for (;;) {
        if (start > 0) {
            memmove(buf, buf + start, have - start);
            have -= start;
            start = 0;
        }
        if (have == sizeof buf)
            return; /* a line or a message too long for the benchmark */
        ssize_t got = read(fd, buf + have, sizeof buf - have);
        if (got <= 0)
            return;
        size_t scan = have;
        have += (size_t)got;
        while (start < have) {
            if (in_data) {
                /* buf[0..1] holds a CR LF put there at DATA, so the end of
                 * data is always CR LF . CR LF. */
                size_t from = scan >= 4 ? scan - 4 : 0, end = 0;
                for (size_t i = from; i + 5 <= have; i++)
                    if (memcmp(buf + i, "\r\n.\r\n", 5) == 0) {
                        end = i + 5;
                        break;
                    }
                if (end == 0) {
                    scan = have;
                    break;
                }
                report(buf + 2, end - 2);
                put(fd, "250 2.0.0 Ok: queued\r\n");
                in_data = 0;
                start = end;
                continue;
            }
            char *lf = memchr(buf + start, '\n', have - start);
            if (lf == NULL)
                break;
            char *line = buf + start;
            start = (size_t)(lf - buf) + 1;
            if (strncasecmp(line, "DATA", 4) == 0) {
                put(fd, "354 go ahead\r\n");
                /* keep what follows, behind a CR LF */
                memmove(buf + 2, buf + start, have - start);
                have = have - start + 2;
                buf[0] = '\r';
                buf[1] = '\n';
                start = 0;
                scan = 0;
                in_data = 1;
            } else if (strncasecmp(line, "QUIT", 4) == 0) {
                put(fd, "221 2.0.0 Bye\r\n");
                return;
            } else {
                put(fd, "250 Ok\r\n");
            }
        }
    }
}

int main(void)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); /* never outlive the harness */
    int listener = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in at = {.sin_family = AF_INET, .sin_port = htons(25)};
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr *)&at, sizeof at) < 0 || listen(listener, 16) < 0) {
        perror("sink: 127.0.0.1:25");
        return 1;
    }
    puts("ready");
    fflush(stdout);
    for (;;) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0)
            continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serve(fd);
        close(fd);
    }
}
