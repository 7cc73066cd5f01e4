/* Runs one command and reports its wall time and peak RSS.
 *
 *   spawn [-i INPUT] COMMAND [ARG...]
 *
 * The command's standard input is INPUT (default /dev/null); its standard
 * output and standard error go to /dev/null. Prints one line:
 *   <wall nanoseconds> <peak RSS in KiB> <exit status, or 128+signal>
 *
 * Linux keeps the peak RSS of the image a process had before exec, so the
 * child of a big parent would report the parent's size. This program is
 * built static and stays tiny, so the figure it prints is the command's own.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *input = "/dev/null";
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "-i") == 0) {
        input = argv[2];
        first = 3;
    }
    if (first >= argc) {
        fputs("usage: spawn [-i INPUT] COMMAND [ARG...]\n", stderr);
        return 64;
    }
    int in = open(input, O_RDONLY | O_CLOEXEC);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in < 0 || null < 0) {
        perror("spawn: open");
        return 70;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        perror("spawn: fork");
        return 70;
    }
    if (pid == 0) {
        dup2(in, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[first], argv + first);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("spawn: wait4");
        return 70;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    long long ns = (long long)(end.tv_sec - start.tv_sec) * 1000000000LL
                   + (end.tv_nsec - start.tv_nsec);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%lld %ld %d\n", ns, usage.ru_maxrss, code);
    return 0;
}
