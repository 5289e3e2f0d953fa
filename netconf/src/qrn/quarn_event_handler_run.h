#pragma once
// The event-handler scripts still running. A handler's script is started inside the I/O pass
// and never waited for there; each state pass looks at the running ones without blocking,
// removes a finished one's notification file, and stops one that outlived its session's
// time-out. Under the API lock.

#include <sys/types.h>

#include <cstdint>
#include <string>

// Takes over a started script: its process, the notification file to remove once it ended, the
// seconds it may run (0: no limit) and its name for messages.
void event_script_track(pid_t pid, const std::string &file, uint32_t timeout_sec, const std::string &name);
// Reaps the scripts that ended and stops those past their time: SIGTERM, SIGKILL 2 s later.
void event_scripts_step(void);
// Stops every script still running, waits for them and removes their files (shut-down).
void event_scripts_cleanup(void);
// How many scripts are running.
size_t event_scripts_running(void);
