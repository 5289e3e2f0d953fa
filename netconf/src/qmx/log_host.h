#pragma once
// The host program's log output routines. Every message of the library's log reaches the host
// through them once; the host decides where it shows the text. Until the GUI takes over, the
// routines write the text to standard error.

#include <cstdarg>
#include <string>

// Signature of a host output routine: context (unused), dispatch level (unused), message level,
// printf format and its argument list. The routine must not consume args in a way the caller
// cannot repeat: it is given its own copy.
using log_host_fn_t = void (*)(void *context, int dispatch_level, int level, const char *format,
                               va_list args);

// Severity a host gives a message of a log level (levels of log_debug_t).
enum log_host_severity_t {
    LOG_HOST_CRITICAL,  // none, off, write, dev0, error
    LOG_HOST_WARNING,   // warn
    LOG_HOST_INFO,      // info, dev1
    LOG_HOST_DEBUG,     // debug and above
};

log_host_severity_t log_host_severity(int level);

// The text of a message; the caller's argument list stays untouched. Empty without a format.
std::string log_host_format(const char *format, va_list args);

// Formats the message and writes it unchanged (no line break added) to the console stream, then
// flushes it; one process-wide mutex keeps concurrent messages whole. A host program installs
// its own routines with log_set_host_output (log.h).
void log_gui_output(void *context, int dispatch_level, int level, const char *format, va_list args);
// Continuation text: does exactly what log_gui_output does.
void log_gui_output_append(void *context, int dispatch_level, int level, const char *format, va_list args);
