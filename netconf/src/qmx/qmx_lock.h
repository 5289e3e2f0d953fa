#pragma once
// The bottom of the library's locking: the threaded-mode flag and the global lock
// (recursive). Queues, counted allocation, logging and the thread blocks all take the
// global lock through here, so none of them needs the settings or anything else above
// them. This file calls nothing in the library; a failing lock is reported by the caller.

#include "procdefs.h"
#include "status.h"

// The library is initialised and runs threaded: only then is the global lock taken. The
// settings keep it current; everything else reads it.
void qmx_lock_set_threaded(boolean threaded);
boolean qmx_lock_threaded(void);

// Creates the global lock (once); 0 or the thread library's error number.
int qmx_lock_init(void);
// Destroys the global lock when it exists.
void qmx_lock_destroy(void);
boolean qmx_lock_ready(void);

// 0 or the thread library's error number (EINVAL before qmx_lock_init).
int qmx_lock_cs(void);
int qmx_unlock_cs(void);
// Gives up every hold of the calling thread (a thread that ends while holding it).
void qmx_unlock_cs_all(void);

// Global-lock helpers for callers: take the lock only in threaded mode and report a failure
// with the internal-error line of the caller's own file, function and line.
#define QMX_LOCK_CS_IF_THREADED(locked)       \
    do {                                      \
        (locked) = qmx_lock_threaded();       \
        if ((locked) && qmx_lock_cs() != 0) { \
            QMX_INTERNAL_ERROR();             \
        }                                     \
    } while (0)
#define QMX_UNLOCK_CS_IF_LOCKED(locked)         \
    do {                                        \
        if ((locked) && qmx_unlock_cs() != 0) { \
            QMX_INTERNAL_ERROR();               \
        }                                       \
    } while (0)

// Scope guard for the global lock in threaded mode (no-op otherwise).
class qmx_cs_guard {
public:
    qmx_cs_guard() { QMX_LOCK_CS_IF_THREADED(locked_); }
    ~qmx_cs_guard() { QMX_UNLOCK_CS_IF_LOCKED(locked_); }
    qmx_cs_guard(const qmx_cs_guard &) = delete;
    qmx_cs_guard &operator=(const qmx_cs_guard &) = delete;

private:
    boolean locked_ = false;
};
