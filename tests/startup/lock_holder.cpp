// Holds the client's single-instance lock under a given name, for the cross-process tests:
//   lock_holder NAME [PROGRAM ARGS...]   prints "acquired" or "busy"; when acquired it may start
//   PROGRAM (to see that children do not inherit the lock), then holds until SIGTERM and releases.
#include "startup/single_instance_lock.h"

#include <spawn.h>
#include <csignal>
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    sigprocmask(SIG_BLOCK, &wanted, nullptr);

    vantora::startup::SingleInstanceLock lock(argv[1]);
    if (!lock.acquire()) {
        std::puts("busy");
        return 1;
    }
    if (argc > 2) {
        pid_t child = 0;
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&child, argv[2], nullptr, &attributes, argv + 2, environ) != 0) return 65;
        std::printf("child %d\n", static_cast<int>(child));
    }
    std::puts("acquired");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&wanted, &signal);
    lock.release();
    return 0;
}
