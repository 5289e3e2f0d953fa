/*
 * Implements a pair of stopwatch commands over the timers array of the server context. Both parse
 * their parameters from the rest of the command line, check the id, and then work on that slot,
 * where a zero timeval means stopped. Starting stores the current time; stopping subtracts it,
 * prints the difference, stores it as the context's result and zeroes the slot. Both read time
 * through time_of_day, which a replaceable clock can override.
 */
#include "quarn_timer.h"

#include <sys/time.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "log.h"
#include "obj_search.h"
#include "quarn_parse.h"
#include "quarn_utils.h"
#include "server_cb.h"
#include "val.h"
#include "val_set.h"
#include "xml_util.h"

namespace {

// Lets value_ptr release the parsed parameter set on every return path of the commands.
struct value_deleter {
    void operator()(val_value_t *val) const { val_free_value(val); }
};
using value_ptr = std::unique_ptr<val_value_t, value_deleter>;

quarn_timer_clock_t &clock_fn() {
    static quarn_timer_clock_t fn = nullptr;
    return fn;
}

timeval time_of_day() {
    timeval now{};
    if (quarn_timer_clock_t fn = clock_fn()) {
        fn(&now);
    } else {
        gettimeofday(&now, nullptr);
    }
    return now;
}

// A slot has no separate running flag: any non-zero part means started, which is why do_stop_timer
// resets it to timeval{}.
bool running(const timeval &timer) {
    return timer.tv_sec != 0 || timer.tv_usec != 0;
}

// A child whose own status is not NO_ERR is treated as absent, so callers never read a value that
// failed to parse.
val_value_t *parm(val_value_t *valset, const char *name) {
    val_value_t *val = valset ? val_find_child(valset, nullptr, to_xml(name)) : nullptr;
    return val && val->res == NO_ERR ? val : nullptr;
}

// Absent counts as true.
bool flag_on(val_value_t *valset, const char *name) {
    const val_value_t *val = parm(valset, name);
    return !val || val->v.boo;
}

// The command's parameter set; *res the parse status.
value_ptr parameters(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len, status_t *res) {
    *res = NO_ERR;
    // Parsing starts at line + len, so len must be the number of characters already consumed from
    // the line.
    return value_ptr(get_valset(server_cb, session_cb, rpc, line + len, res));
}

// The timer id the set names; on failure the status to return, with its message logged.
status_t timer_id(val_value_t *valset, uint32_t *id) {
    const val_value_t *idval = parm(valset, "id");
    if (!idval) {
        log_error("\nError: missing 'id' parameter");
        return ERR_MISSING_PARAMETER;
    }
    *id = idval->v.num.u;
    if (*id >= QRN_TIMER_COUNT) {
        log_error("\nError: invalid timer id '%u'", *id);
        return ERR_INVALID_VALUE;
    }
    return NO_ERR;
}

}  // namespace

status_t do_start_timer(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    const value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    uint32_t id = 0;
    // The parse status is tested first; the id is looked up only in a set that parsed without
    // error.
    if (res != NO_ERR || (res = timer_id(valset.get(), &id)) != NO_ERR) {
        return res;
    }
    timeval &timer = server_cb->timers[id];
    // With restart-ok absent or true the running test is skipped and the start time is simply
    // overwritten.
    if (!flag_on(valset.get(), "restart-ok") && running(timer)) {
        log_error("\nError: timer '%u' is already running", id);
        return ERR_RESOURCE_IN_USE;
    }
    timer = time_of_day();
    log_info("\nOK\n");
    return NO_ERR;
}

status_t do_stop_timer(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t len) {
    // The time is taken before the parsing, which is no part of what is measured.
    const timeval now = time_of_day();
    const boolean interactive = interactive_mode();
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    const value_ptr valset = parameters(server_cb, session_cb, rpc, line, len, &res);
    if (res != NO_ERR) {
        return res;
    }
    // The result leaf needs its schema object, so the "delta" child of the rpc's output is found
    // before the timer is touched.
    obj_template_t *output = obj_find_child(rpc, nullptr, to_xml("output"));
    obj_template_t *delta_obj = output ? obj_find_child(output, nullptr, to_xml("delta")) : nullptr;
    if (!delta_obj) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    uint32_t id = 0;
    if (res = timer_id(valset.get(), &id); res != NO_ERR) {
        return res;
    }
    timeval &timer = server_cb->timers[id];
    if (!running(timer)) {
        log_error("\nError: timer '%u' is not running", id);
        return ERR_OPERATION_FAILED;
    }
    int64_t sec = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(timer.tv_sec);
    int64_t usec = static_cast<int64_t>(now.tv_usec) - static_cast<int64_t>(timer.tv_usec);
    // Borrows a second when the microseconds go negative: from 10.900000 to 12.100000 gives 2 and
    // -800000, which becomes 1 and 200000, printed as "1.200000".
    if (usec < 0) {
        --sec;
        usec += 1000000;
    }
    char text[48];
    // The fraction is zero-padded to six digits, so 5 microseconds give "0.000005". Two 64-bit
    // numbers of up to 20 characters, the point and the terminator take 42 bytes, within the 48.
    std::snprintf(text, sizeof(text), "%" PRId64 ".%06" PRId64, sec, usec);
    if (flag_on(valset.get(), "echo")) {
        if (interactive) {
            log_stdout("\nTimer %u value: %s seconds\n", id, text);
            if (log_get_outfile()) {
                log_write("\nTimer %u value: %s seconds\n", id, text);
            }
        } else {
            log_write("\nTimer %u value: %s seconds\n", id, text);
        }
    }
    // The context owns a single result, so the previous one is freed before its pointer is
    // replaced.
    if (server_cb->result_value) {
        log_debug3("\nDeleting old local result");
        val_free_value(server_cb->result_value);
        server_cb->result_value = nullptr;
    }
    res = NO_ERR;
    server_cb->result_value = val_make_simval_obj(delta_obj, to_xml(text), &res);
    if (res != NO_ERR) {
        log_error("\nError: set value failed (%s)", status_text(res));
        val_free_value(server_cb->result_value);
        server_cb->result_value = nullptr;
    }
    // The timer stops even if the result value could not be made; the earlier error returns leave
    // it running.
    timer = timeval{};
    return res;
}

void quarn_timer_set_clock(quarn_timer_clock_t clock) {
    clock_fn() = clock;
}
