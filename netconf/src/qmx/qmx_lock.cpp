/*
 * Holds the threaded-mode flag and the one recursive mutex behind the global lock. The two are
 * independent: the lock functions do not look at the flag, so callers test it first, as the
 * header's macros do.
 */
#include "qmx_lock.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

// Written at start-up and clean-up, read by every thread.
std::atomic<bool> threaded{false};

pthread_mutex_t cs_mutex;
bool cs_ready = false;

}  // namespace

void qmx_lock_set_threaded(boolean on) {
    threaded.store(on, std::memory_order_release);
}

boolean qmx_lock_threaded(void) {
    return threaded.load(std::memory_order_acquire);
}

int qmx_lock_init(void) {
    // A second call keeps the existing mutex, since initialising a live one again is undefined in
    // POSIX.
    if (cs_ready) {
        return 0;
    }
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) {
        return rc;
    }
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) {
        rc = pthread_mutex_init(&cs_mutex, &attr);
    }
    // The attributes are needed only while the mutex is created, so they go whether or not that
    // worked.
    pthread_mutexattr_destroy(&attr);
    cs_ready = rc == 0;
    return rc;
}

void qmx_lock_destroy(void) {
    if (cs_ready) {
        pthread_mutex_destroy(&cs_mutex);
        cs_ready = false;
    }
}

boolean qmx_lock_ready(void) {
    return cs_ready;
}

int qmx_lock_cs(void) {
    return cs_ready ? pthread_mutex_lock(&cs_mutex) : EINVAL;
}

int qmx_unlock_cs(void) {
    return cs_ready ? pthread_mutex_unlock(&cs_mutex) : EINVAL;
}

void qmx_unlock_cs_all(void) {
    if (!cs_ready) {
        return;
    }
    // A recursive mutex refuses (EPERM) once this thread holds it no more.
    while (pthread_mutex_unlock(&cs_mutex) == 0) {
    }
}
