/*
 * Checks module names and revisions that came from a server, makes their bytes printable for a log
 * line and builds a file name from a pair that passed. The file name builder runs the check first,
 * and the check calls the escaper only when it refuses a pair. No state is kept between calls; the
 * strings returned are heap copies that the caller frees with qmx_mem_free.
 */
#include "qrn_server_names.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "log.h"
#include "qmx_mem.h"
#include "qmx_str.h"
#include "xml_util.h"

namespace {

using qmx_text::C;
using qmx_text::X;

// A log line shows at most this much of a server's text.
constexpr size_t ESCAPED_MAX = 128;

// Checks the shape and not the calendar: ten characters and then the end. A shorter string stops
// the loop at its terminating zero, which is neither a digit nor a dash, so nothing behind it is
// read.
bool is_date(const xmlChar *rev) {
    static constexpr const char *SHAPE = "dddd-dd-dd";
    for (size_t i = 0; i < 10; ++i) {
        const char ch = static_cast<char>(rev[i]);
        if (SHAPE[i] == 'd' ? (ch < '0' || ch > '9') : ch != '-') {
            return false;
        }
    }
    return rev[10] == 0;
}

bool has_revision(const xmlChar *rev) {
    return rev != nullptr && *rev != 0;
}

}  // namespace

xmlChar *qrn_escaped_text(const xmlChar *text) {
    std::string out;
    // The limit counts input bytes, so the result can be up to four times as long: a newline comes
    // out as the four characters \x0A. A null text gives an empty string.
    for (size_t i = 0; text && text[i] && i < ESCAPED_MAX; ++i) {
        const unsigned char ch = text[i];
        if (ch < 0x20 || ch >= 0x7F || ch == '\\') {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02X", ch);
            out += hex;
        } else {
            out += static_cast<char>(ch);
        }
    }
    if (text && strlen(C(text)) > ESCAPED_MAX) {
        out += "...";
    }
    return xml_strdup(X(out.c_str()));
}

boolean qrn_server_module_ok(const xmlChar *module, const xmlChar *revision) {
    const bool ok = module && qmx_valid_name2(module) && (!has_revision(revision) || is_date(revision));
    if (!ok) {
        xmlChar *name = qrn_escaped_text(module);
        xmlChar *rev = qrn_escaped_text(revision);
        log_error("\nError: skipping module '%s' revision '%s' (%s)", name ? C(name) : "", rev ? C(rev) : "",
                  status_text(ERR_INVALID_VALUE));
        qmx_mem_free(name);
        qmx_mem_free(rev);
    }
    return ok ? TRUE : FALSE;
}

xmlChar *qrn_module_file_name(const xmlChar *module, const xmlChar *revision, status_t *res) {
    *res = NO_ERR;
    if (!qrn_server_module_ok(module, revision)) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    std::string name(C(module));
    if (has_revision(revision)) {
        name += "@";
        name += C(revision);
    }
    name += ".yang";
    xmlChar *copy = xml_strdup(X(name.c_str()));
    if (!copy) {
        *res = ERR_INT_MALLOC_FAILED;
    }
    return copy;
}
