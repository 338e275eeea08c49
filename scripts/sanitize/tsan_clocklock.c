/* Linked into every program of the ThreadSanitizer build only.
 * libstdc++ 12 takes timed mutexes (try_lock_for) with pthread_mutex_clocklock,
 * which clang 14's ThreadSanitizer does not intercept: it never sees the lock,
 * then reports the unlock as "unlock of an unlocked mutex". This definition
 * takes the place of glibc's and waits through pthread_mutex_timedlock, which
 * it does intercept, with the deadline moved to the real-time clock. */
#include <pthread.h>
#include <time.h>

int pthread_mutex_clocklock(pthread_mutex_t *m, clockid_t clock, const struct timespec *at)
{
    struct timespec now, real, deadline;
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &real);
    long long ns = (long long)(at->tv_sec - now.tv_sec) * 1000000000LL + (at->tv_nsec - now.tv_nsec);
    if (ns < 0)
        ns = 0;
    ns += real.tv_nsec;
    deadline.tv_sec = real.tv_sec + (time_t)(ns / 1000000000LL);
    deadline.tv_nsec = (long)(ns % 1000000000LL);
    return pthread_mutex_timedlock(m, &deadline);
}
