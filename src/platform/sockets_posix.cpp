// The Winsock names on POSIX sockets.
#include "platform/sockets.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

int WSAStartup(unsigned short version_requested, WSADATA* data)
{
    data->wVersion = version_requested;
    data->wHighVersion = version_requested;
    return 0;
}

int WSACleanup()
{
    return 0;
}

int WSAGetLastError()
{
    return errno == EAGAIN || errno == EWOULDBLOCK ? WSAETIMEDOUT : errno;
}

void WSASetLastError(int error)
{
    errno = error;
}

int closesocket(SOCKET socket_handle)
{
    return close(socket_handle);
}

int WSASend(SOCKET socket_handle, WSABUF* pieces, unsigned long piece_count, unsigned long* sent,
            unsigned long flags, void*, void*)
{
    // The transport gathers a few pieces at most; any past these wait for
    // the next call, as if the socket had taken only part of the bytes.
    iovec vectors[8];
    msghdr message = {};
    message.msg_iov = vectors;
    constexpr size_t vector_count = sizeof vectors / sizeof vectors[0];
    size_t used = piece_count < vector_count ? piece_count : vector_count;
    for (size_t piece = 0; piece < used; piece++)
        vectors[piece] = {pieces[piece].buf, pieces[piece].len};
    // size_t in glibc, int in musl (as POSIX has it).
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(used);
    ssize_t result = sendmsg(socket_handle, &message, static_cast<int>(flags));
    if (result == -1)
        return SOCKET_ERROR;
    *sent = static_cast<unsigned long>(result);
    return 0;
}

int resolver_error(int code, int system_error)
{
    // Winsock names getaddrinfo's failures after gethostbyname's, and so
    // does this: the numbers a look-up failed with before getaddrinfo.
    switch (code) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:           // the name is there, with no address
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return WSANO_DATA;
    case EAI_MEMORY:
        return WSA_NOT_ENOUGH_MEMORY;
    case EAI_SYSTEM:           // musl's for a hosts file it cannot open (EMFILE)
        return system_error != 0 ? system_error : WSANO_RECOVERY;
    default:                   // EAI_FAIL, and what a correct call cannot meet
        return WSANO_RECOVERY;
    }
}

// errno is the calling thread's own: the look-up's is kept beside its result.
static void look_up(resolver_lookup& lookup)
{
    lookup.result = getaddrinfo(lookup.name, lookup.port, &lookup.hints, &lookup.found);
    lookup.system_error = lookup.result == EAI_SYSTEM ? errno : 0;
}

// The look-up's thread and how it says "done": a flag under a mutex and a
// condition on the monotonic clock, which take no file descriptor (a pipe's
// two would be the ones the resolver then lacks to open /etc/hosts under a
// low descriptor limit); pthread_join then hands over what it found. No
// getaddrinfo_a: musl has none.
struct lookup_thread {
    resolver_lookup* lookup;
    pthread_mutex_t guard;
    pthread_cond_t done_signal;
    bool signal_made;          // done_signal initialised, once a process
    bool done;
};

static void* run_lookup(void* argument)
{
    auto* thread = static_cast<lookup_thread*>(argument);
    look_up(*thread->lookup);
    pthread_mutex_lock(&thread->guard);
    thread->done = true;
    pthread_cond_signal(&thread->done_signal);
    pthread_mutex_unlock(&thread->guard);
    return nullptr;
}

static bool make_done_signal(lookup_thread& thread)
{
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0)
        return false;
    thread.signal_made = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                         pthread_cond_init(&thread.done_signal, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    return thread.signal_made;
}

// Waits for the thread's flag until the deadline (the monotonic clock's, as
// monotonic_milliseconds reads it); the flag is read once more after the
// wait has timed out, for a process stopped meanwhile.
static bool wait_done(lookup_thread& thread, long long deadline)
{
    timespec until = {static_cast<time_t>(deadline / 1000), static_cast<long>(deadline % 1000 * 1000000)};
    pthread_mutex_lock(&thread.guard);
    int waited = 0;
    while (!thread.done && waited == 0)
        waited = pthread_cond_timedwait(&thread.done_signal, &thread.guard, &until);
    bool done = thread.done;
    pthread_mutex_unlock(&thread.guard);
    return done;
}

bool run_lookup_until(resolver_lookup& lookup, long long deadline)
{
    // The thread reads and writes this after a deadline has left it; the
    // run ends without giving it back.
    static lookup_thread thread = {nullptr, PTHREAD_MUTEX_INITIALIZER, {}, false, false};
    thread.lookup = &lookup;
    thread.done = false;
    pthread_t handle;
    if ((!thread.signal_made && !make_done_signal(thread)) ||
        pthread_create(&handle, nullptr, run_lookup, &thread) != 0) {
        look_up(lookup);
        return true;
    }
    if (!wait_done(thread, deadline)) {
        pthread_detach(handle);
        return false;
    }
    pthread_join(handle, nullptr);
    return true;
}

// The socket stays non-blocking until the race is over (make_blocking): the
// send time limit is never touched, nor bent to bound a blocking connect.
// A new socket has no status flag set, so none is read first.
int start_connect(SOCKET socket_handle, const sockaddr* address, socklen_t length)
{
    if (fcntl(socket_handle, F_SETFL, O_NONBLOCK) == -1)
        return SOCKET_ERROR;
    if (connect(socket_handle, address, length) == 0)
        return 0;
    // A non-blocking connect that a signal interrupted goes on all the same.
    return errno == EINPROGRESS || errno == EINTR ? 1 : SOCKET_ERROR;
}

int wait_for_connects(const SOCKET* sockets, size_t count, int milliseconds)
{
    pollfd waits[connect_attempt_limit];
    for (size_t at = 0; at < count; at++)
        waits[at] = {sockets[at], POLLOUT, 0};
    if (poll(waits, count, milliseconds) <= 0)
        return -1;
    for (size_t at = 0; at < count; at++)
        if (waits[at].revents != 0)
            return static_cast<int>(at);
    return -1;
}

// Only start_connect set a flag: clearing them all takes that one back.
int make_blocking(SOCKET socket_handle)
{
    return fcntl(socket_handle, F_SETFL, 0);
}

// The socket blocks; MSG_DONTWAIT makes this one call not wait, and its
// EAGAIN reads as WSAETIMEDOUT (WSAGetLastError).
int receive_now(SOCKET socket_handle, char* bytes, int size)
{
    return static_cast<int>(recv(socket_handle, bytes, static_cast<size_t>(size), MSG_DONTWAIT));
}

int set_time_limit(SOCKET socket_handle, int option, int milliseconds)
{
    timeval limit = {milliseconds / 1000, milliseconds % 1000 * 1000};
    return setsockopt(socket_handle, SOL_SOCKET, option, &limit, sizeof limit);
}

long long monotonic_milliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}
