// Signals belong to the main thread, whose loops serve Ctrl-C, the end signals and a
// resize: a thread started while an orb_signals_blocked lives has every signal blocked,
// so no system call of its own is cut short by one (EINTR) and no handler runs on it.
// No dependencies, no state.
#pragma once

#include <pthread.h>
#include <signal.h>

// Blocks every signal on the calling thread while it lives, so that the threads it starts
// inherit the full mask; puts the thread's own mask back at its end.
struct orb_signals_blocked {
    sigset_t old;
    orb_signals_blocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
    }
    ~orb_signals_blocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    orb_signals_blocked(const orb_signals_blocked&) = delete;
    orb_signals_blocked& operator=(const orb_signals_blocked&) = delete;
};
