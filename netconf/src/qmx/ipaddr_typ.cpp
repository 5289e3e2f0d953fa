/*
 * Rewrites string values of certain IETF types into one canonical spelling, so that equal values
 * also compare equal as text. ipaddr_typ_init walks a table and registers a callback for each
 * module and typedef pair. A callback refuses a typedef whose base type is not string and then
 * edits the value it is given. The two IPv6 callbacks build the new text aside through the
 * system's address parser and swap it in only on success, while the lower-casing one changes the
 * bytes in place.
 */
#include "ipaddr_typ.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "qmx_mem.h"
#include "typ.h"
#include "typ_userdef.h"
#include "val.h"
#include "xml_util.h"

namespace {

bool is_string_type(const typ_def_t *typdef) {
    return typ_get_basetype(typdef) == QMX_BT_STRING;
}

// Standard text of one numeric IPv6 address; 258 for anything else.
status_t canonical_ipv6(const std::string &addr, char (&out)[64]) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric text only: a host name fails here at once instead of starting a DNS lookup.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *info = nullptr;
    if (getaddrinfo(addr.c_str(), nullptr, &hints, &info) != 0 || !info) {
        return ERR_INVALID_VALUE;
    }
    status_t res = ERR_INVALID_VALUE;
    if (info->ai_family == AF_INET6) {
        const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(info->ai_addr);
        res = inet_ntop(AF_INET6, &sin6->sin6_addr, out, sizeof(out)) ? NO_ERR : status_from_errno();
    }
    // sin6 points into this list, so it is freed only after inet_ntop has written out.
    freeaddrinfo(info);
    return res;
}

status_t replace_str(val_value_t *val, const std::string &text) {
    xmlChar *copy = xml_strndup(to_xml(text.c_str()), static_cast<uint32_t>(text.size()));
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The old string goes only once the copy exists, so running out of memory leaves the value as
    // it was.
    val_str_free(val);
    val->v.str = copy;
    return NO_ERR;
}

// The address canonicalised; a zone ("%" and what follows) is no part of the address
// bytes, so it is kept as written.
status_t canonical_address_part(std::string_view text, std::string *out) {
    size_t zone = text.find('%');
    // Without a "%", zone is npos and substr takes the whole text. "FE80::0001%Eth0" gives
    // "fe80::1" here, and "%Eth0" is appended below with its case kept.
    std::string addr(text.substr(0, zone));
    char buff[64];
    status_t res = canonical_ipv6(addr, buff);
    if (res != NO_ERR) {
        return res;
    }
    *out = buff;
    if (zone != std::string_view::npos) {
        *out += text.substr(zone);
    }
    return NO_ERR;
}

struct registration_t {
    const char *modname;
    const char *typname;
    typ_canonical_fn_t fn;
};

const registration_t registrations[] = {
    {"ietf-inet-types", "ipv6-address", ipv6_address_canonical_fn},
    {"ietf-inet-types", "ipv6-address-no-zone", ipv6_address_canonical_fn},
    {"ietf-inet-types", "ipv6-prefix", ipv6_with_prefix_canonical_fn},
    {"ietf-inet-types", "domain-name", lowercase_canonical_fn},
    {"ietf-yang-types", "phys-address", lowercase_canonical_fn},
    {"ietf-yang-types", "mac-address", lowercase_canonical_fn},
    {"ietf-yang-types", "hex-string", lowercase_canonical_fn},
    {"ietf-yang-types", "uuid", lowercase_canonical_fn},
};

}  // namespace

status_t ipv6_address_canonical_fn(typ_def_t *typdef, val_value_t *val, void *) {
    QMX_RET_IF_MISSING(!typdef || !val, ERR_MISSING_PARAMETER);
    if (!is_string_type(typdef)) {
        return ERR_OPERATION_FAILED;
    }
    // An unset or empty string counts as success and stays untouched.
    if (!val->v.str || !*val->v.str) {
        return NO_ERR;
    }
    std::string text;
    status_t res = canonical_address_part(to_char(val->v.str), &text);
    return res == NO_ERR ? replace_str(val, text) : res;
}

status_t ipv6_with_prefix_canonical_fn(typ_def_t *typdef, val_value_t *val, void *) {
    QMX_RET_IF_MISSING(!typdef || !val, ERR_MISSING_PARAMETER);
    if (!is_string_type(typdef)) {
        return ERR_OPERATION_FAILED;
    }
    if (!val->v.str || !*val->v.str) {
        return NO_ERR;
    }
    std::string_view whole = to_char(val->v.str);
    size_t slash = whole.find('/');
    if (slash == std::string_view::npos) {
        return ERR_INVALID_VALUE;
    }
    std::string text;
    if (canonical_address_part(whole.substr(0, slash), &text) != NO_ERR) {
        return ERR_INVALID_VALUE;
    }
    // The slash is part of what is appended: "2001:DB8:0::/32" becomes "2001:db8::/32".
    text += whole.substr(slash);
    return replace_str(val, text);
}

status_t lowercase_canonical_fn(typ_def_t *typdef, val_value_t *val, void *) {
    QMX_RET_IF_MISSING(!typdef || !val, ERR_MISSING_PARAMETER);
    if (!is_string_type(typdef)) {
        return ERR_OPERATION_FAILED;
    }
    // Lower-casing keeps the length, so the buffer is reused; a null string skips the loop.
    for (xmlChar *ch = val->v.str; ch && *ch; ++ch) {
        *ch = static_cast<xmlChar>(std::tolower(*ch));
    }
    return NO_ERR;
}

status_t ipaddr_typ_init(void) {
    for (const auto &reg : registrations) {
        status_t res =
            new_userdef(to_xml(reg.modname), to_xml(reg.typname), nullptr, reg.fn, nullptr, nullptr);
        // Entries registered before the failing one are not undone here.
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}
