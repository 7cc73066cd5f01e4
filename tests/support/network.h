// What the unit tests that make connections share: a network of their own.
#pragma once

#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// For a death test's child: a network namespace of its own, where the test
// may listen on 127.0.0.1 and the program connect to it.
inline void enter_private_network()
{
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        std::exit(3);
    int control = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    loopback.ifr_flags = IFF_UP;
    if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0)
        std::exit(3);
    close(control);
}
