/*
 * Prints help on schema objects to standard output and writes a property summary into a caller's
 * buffer. Printing is recursive: obj_dump_template_ex prints the head line and description,
 * dump_details picks the routine for the kind, and that routine comes back through
 * obj_dump_datadefQ or obj_dump_template for the nodes below. The mode decides how much of an
 * object appears and the nest level limits the depth. The summary uses the same filter, shown, but
 * does not recurse; its lines go through prop_writer_t, which remembers the first overflow.
 */
#include "obj_help.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_enabled.h"
#include "obj_meta.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "obj_walk.h"
#include "typ.h"
#include "typ_enum.h"
#include "typ_range.h"
#include "xpath.h"

namespace {

// An unknown mode is reported but still gives full help. This relies on HELP_MODE_FULL being the
// highest value, and print_head also compares modes by their order.
help_mode_t clamp_mode(help_mode_t mode) {
    if (mode > HELP_MODE_FULL) {
        QMX_INTERNAL_ERROR();
        return HELP_MODE_FULL;
    }
    return mode;
}

bool within_nest(const obj_template_t *obj, uint32_t nest) {
    // Zero means no limit here; a nest of 2 lets levels up to 2 through.
    return nest == 0 || obj_get_level(obj) <= nest;
}

// A uses, refine or augment stays in its parent's queue beside the nodes it expanded into, which
// are printed in their own right; the statement itself has no help of its own.
bool shown(obj_template_t *obj) {
    return obj && obj_has_name(obj) && obj_get_name(obj) && obj_is_enabled(obj) && !obj_in_obsolete(obj);
}

void line(uint32_t indent, const char *text) {
    help_print_text(to_xml(text), indent, TRUE);
}

bool is_typed_kind(obj_kind_t kind) {
    return kind == OBJ_KIND_ANYXML || kind == OBJ_KIND_LEAF || kind == OBJ_KIND_LEAF_LIST ||
           kind == OBJ_KIND_ANYDATA;
}

// Prints for example " [string]", or " [union: int32 string]" with the member types named after
// the colon.
void print_type_name(obj_template_t *obj) {
    const xmlChar *tname = obj_get_type_name(obj);
    log_stdout(" [%s", tname ? to_char(tname) : "");
    typ_def_t *typdef = obj_get_typdef(obj);
    if (tname && std::string_view(to_char(tname)) == "union" && typdef) {
        log_stdout(":");
        typ_walk_union_names(
            typdef,
            [](const xmlChar *name, void *) -> boolean {
                log_stdout(" %s", to_char(name));
                return TRUE;
            },
            nullptr);
    }
    log_stdout("]");
}

void print_defaults(obj_template_t *obj) {
    qmx_backptr_t *cur = nullptr;
    // cur is the position in the list of defaults: the first call sets it and each next call moves
    // it. Only a leaf-list can have several, shown as " [d:a, b]".
    const xmlChar *def = obj_get_first_default(obj, &cur);
    if (!def) {
        return;
    }
    log_stdout(" [d:%s", to_char(def));
    if (obj->kind == OBJ_KIND_LEAF_LIST) {
        while ((def = obj_get_next_default(obj, cur, &cur)) != nullptr) {
            log_stdout(", %s", to_char(def));
        }
    }
    log_stdout("]");
}

// Head line; false when nothing was printed (a case standing for its only child).
bool print_head(obj_template_t *obj, help_mode_t mode, uint32_t indent) {
    // This test must agree with details_case, which moves the children further in only when the
    // case has a line of its own.
    if (obj->kind == OBJ_KIND_CASE && obj_enabled_child_count(obj) <= 1) {
        return false;
    }
    help_print_text(nullptr, indent, TRUE);
    // For input and output the name says enough, so the kind word, type and marks are left out.
    if (obj->kind == OBJ_KIND_RPCIO) {
        log_stdout("%s", to_char(obj_get_name(obj)));
        return true;
    }
    log_stdout("%s %s", to_char(obj_get_typestr(obj)), to_char(obj_get_name(obj)));
    if (is_typed_kind(obj->kind)) {
        print_type_name(obj);
    }
    if (mode >= HELP_MODE_NORMAL && (is_typed_kind(obj->kind) || obj->kind == OBJ_KIND_CHOICE)) {
        print_defaults(obj);
        // A key is marked only as <Key>, even if it counts as mandatory too.
        if (obj_is_key(obj)) {
            log_stdout(" <Key>");
        } else if (obj_is_mandatory(obj)) {
            log_stdout(" <Mandatory>");
        }
    }
    return true;
}

// Normal mode limits the text to 100, full mode prints all of it. The last branch is brief mode,
// because HELP_MODE_NONE has returned earlier: there only rpcs, actions and notifications get a
// description, limited to 60.
void print_description(obj_template_t *obj, help_mode_t mode, uint32_t indent) {
    const xmlChar *descr = obj_get_display_description(obj);
    if (!descr) {
        return;
    }
    if (mode == HELP_MODE_NORMAL) {
        help_print_text_limited(descr, indent + 2, TRUE, 100);
    } else if (mode == HELP_MODE_FULL) {
        help_print_text(descr, indent + 2, TRUE);
    } else if (obj->kind == OBJ_KIND_RPC || obj->kind == OBJ_KIND_NOTIF || obj->kind == OBJ_KIND_ACTION) {
        help_print_text_limited(descr, indent + 2, TRUE, 60);
    }
}

void print_enums(typ_def_t *typdef, help_mode_t mode, uint32_t indent, const char *label) {
    help_print_text(to_xml(label), indent, TRUE);
    for (typ_enum_t *e = typ_first_enumdef(typdef); e; e = typ_next_enumdef(e)) {
        // Outside full mode the names follow the label on one line, as in "enum values: up down".
        // Full mode gives each name its own line, with description and reference further in.
        if (mode != HELP_MODE_FULL) {
            log_stdout(" %s", to_char(e->name));
            continue;
        }
        help_print_text(e->name, indent + 2, TRUE);
        if (e->descr) {
            help_print_text(e->descr, indent + 4, TRUE);
        }
        if (e->ref) {
            help_print_text(e->ref, indent + 4, TRUE);
        }
    }
}

void print_patterns(typ_def_t *typdef, uint32_t indent) {
    // Climbs the chain of derived types, because a value has to match the patterns of each type in
    // it. The most derived type comes first.
    for (typ_def_t *cur = typdef; cur; cur = typ_get_parent_typdef(cur)) {
        for (typ_pattern_t *pat = typ_get_first_pattern(cur); pat; pat = typ_get_next_pattern(pat)) {
            line(indent, "pattern: ");
            log_stdout("%s", to_char(pat->pat_str));
        }
    }
}

void dump_typdef_details(obj_template_t *obj, help_mode_t mode, uint32_t indent) {
    typ_def_t *typdef = obj_get_typdef(obj);
    if (!typdef) {
        return;
    }
    qmx_btype_t btyp = typ_get_basetype(typdef);
    if (const xmlChar *range = typ_get_rangestr(typdef)) {
        // The same call returns both kinds of restriction; for string and binary types YANG calls
        // it a length.
        line(indent, btyp == QMX_BT_STRING || btyp == QMX_BT_BINARY ? "length: " : "range: ");
        log_stdout("%s", to_char(range));
    }
    print_patterns(typdef, indent);
    if (btyp == QMX_BT_BITS || btyp == QMX_BT_ENUM) {
        print_enums(typdef, mode, indent, btyp == QMX_BT_BITS ? "bit values:" : "enum values:");
    } else if (btyp == QMX_BT_DECIMAL64) {
        line(indent, "fraction-digits:");
        log_stdout("%u", static_cast<unsigned>(typ_get_fraction_digits(typdef)));
    } else if (btyp == QMX_BT_LEAFREF) {
        line(indent, "leafref path:");
        if (const xmlChar *path = typ_get_leafref_path(typdef)) {
            help_print_text(path, indent + 2, TRUE);
        }
    }
}

void print_number_line(uint32_t indent, const char *label, boolean has, uint32_t num) {
    if (has) {
        line(indent, label);
        log_stdout("%u", num);
    }
}

void print_minmax(obj_template_t *obj, uint32_t indent) {
    uint32_t num = 0;
    print_number_line(indent, "min-elements: ", obj_get_min_elements(obj, &num), num);
    print_number_line(indent, "max-elements: ", obj_get_max_elements(obj, &num), num);
}

void print_default_parm(obj_template_t *obj, uint32_t indent, bool need_enabled) {
    obj_template_t *parm = obj_get_default_parm(obj);
    if (parm && (!need_enabled || obj_is_enabled(parm))) {
        line(indent, "default parameter: ");
        log_stdout("%s", to_char(obj_get_name(parm)));
    }
}

// The recursive step: children appear two columns further in, with the mode and nest level passed
// on unchanged.
void dump_children(obj_template_t *obj, help_mode_t mode, uint32_t nest, uint32_t indent) {
    obj_dump_datadefQ(obj_get_datadefQ(obj), mode, nest, indent + 2);
}

void details_container(obj_template_t *obj, help_mode_t mode, uint32_t nest, uint32_t indent) {
    const xmlChar *presence = obj_get_presence_string(obj);
    // Normal mode only marks the container as (P) or (NP). Full mode prints the presence text
    // instead, and nothing when there is none.
    if (mode == HELP_MODE_NORMAL) {
        log_stdout(presence ? " (P)" : " (NP)");
    } else if (mode == HELP_MODE_FULL && presence) {
        line(indent + 2, "presence: ");
        log_stdout("%s", to_char(presence));
    }
    if (mode != HELP_MODE_BRIEF) {
        print_default_parm(obj, indent + 2, false);
    }
    dump_children(obj, mode, nest, indent);
}

void details_leafy(obj_template_t *obj, help_mode_t mode, uint32_t nest, uint32_t indent) {
    // Only normal mode is held to the nest level here; full mode prints the type details at any
    // depth.
    if (mode == HELP_MODE_BRIEF || (mode == HELP_MODE_NORMAL && !within_nest(obj, nest))) {
        return;
    }
    dump_typdef_details(obj, mode, indent + 2);
    if (mode != HELP_MODE_FULL) {
        return;
    }
    if (const xmlChar *units = obj_get_units(obj)) {
        line(indent + 2, "units: ");
        log_stdout("%s", to_char(units));
    }
    if (obj->kind == OBJ_KIND_LEAF_LIST) {
        line(indent + 2, obj_is_system_ordered(obj) ? "ordered-by: system" : "ordered-by: user");
        print_minmax(obj, indent + 2);
    }
}

void details_list(obj_template_t *obj, help_mode_t mode, uint32_t nest, uint32_t indent) {
    // In brief mode a list ends at its head line, while a container still goes on to its children.
    if (mode == HELP_MODE_BRIEF) {
        return;
    }
    if (const xmlChar *keystr = obj_get_keystr(obj)) {
        line(indent + 2, "key: ");
        log_stdout("%s", to_char(keystr));
    }
    // System order is the YANG default, so only user order is worth a line.
    if (!obj_is_system_ordered(obj)) {
        line(indent + 2, "ordered-by: user");
    }
    if (mode == HELP_MODE_FULL) {
        print_minmax(obj, indent + 2);
    }
    dump_children(obj, mode, nest, indent);
}

void details_case(obj_template_t *obj, help_mode_t mode, uint32_t nest, uint32_t indent) {
    uint32_t count = obj_enabled_child_count(obj);
    // Above one, print_head has printed a line for the case and the children go below it.
    // Otherwise there is no such line, so the case's own indent is used and no empty level shows.
    if (count > 1) {
        dump_children(obj, mode, nest, indent);
    } else if (count == 1) {
        obj_dump_template(obj_first_child(obj), mode, nest, indent);
    }
}

void details_rpc(obj_template_t *obj, help_mode_t mode, uint32_t nest, uint32_t indent) {
    for (const char *name : {"input", "output"}) {
        obj_template_t *io = obj_find_child(obj, nullptr, to_xml(name));
        // A section without enabled children is left out, so an rpc without parameters prints only
        // its head and description. Input comes before output.
        if (io && obj_enabled_child_count(io) > 0) {
            obj_dump_template(io, mode, nest, indent + 2);
        }
    }
    log_stdout("\n");
}

void dump_details(obj_template_t *obj, help_mode_t mode, uint32_t nest, uint32_t indent) {
    switch (obj->kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_ANYDATA:
            break;
        case OBJ_KIND_CONTAINER:
            details_container(obj, mode, nest, indent);
            break;
        case OBJ_KIND_LEAF:
        case OBJ_KIND_LEAF_LIST:
            details_leafy(obj, mode, nest, indent);
            break;
        case OBJ_KIND_LIST:
            details_list(obj, mode, nest, indent);
            break;
        case OBJ_KIND_CHOICE:
            // In brief mode a choice ends at its head line and its cases are not reached.
            if (mode != HELP_MODE_BRIEF && obj_enabled_child_count(obj) > 0) {
                dump_children(obj, mode, nest, indent);
            }
            break;
        case OBJ_KIND_CASE:
            if (mode != HELP_MODE_BRIEF) {
                details_case(obj, mode, nest, indent);
            }
            break;
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
            details_rpc(obj, mode, nest, indent);
            break;
        case OBJ_KIND_RPCIO:
            if (mode != HELP_MODE_BRIEF) {
                print_default_parm(obj, indent + 2, true);
            }
            dump_children(obj, mode, nest, indent);
            break;
        case OBJ_KIND_NOTIF:
            dump_children(obj, mode, nest, indent);
            break;
        // Statements without help of their own were dropped by shown, so a kind that gets here has
        // no routine and is an internal error.
        default:
            QMX_INTERNAL_ERROR();
            break;
    }
}

// ---- property summary

struct prop_writer_t {
    // Belongs to the caller; the writer neither allocates nor frees it.
    char *buffer;
    uint32_t size;
    // Bytes written so far without the terminating NUL, which sits at buffer[used] after each
    // line.
    uint32_t used = 0;
    // The first overflow sticks. Later lines are dropped even if they are short enough to fit, so
    // the summary ends early but has no gap in the middle.
    status_t res = NO_ERR;

    // One line and its newline, only when the terminating NUL still fits after it.
    void add(std::string_view label, std::string_view value = {}) {
        if (res != NO_ERR) {
            return;
        }
        // The extra 1 is the newline. "units: " with "ms" gives 7 + 2 + 1 = 10; with 70 bytes used
        // and a size of 81 the NUL takes the last byte and the line just fits.
        size_t len = label.size() + value.size() + 1;
        if (used + len + 1 > size) {
            res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
            return;
        }
        std::memcpy(buffer + used, label.data(), label.size());
        std::memcpy(buffer + used + label.size(), value.data(), value.size());
        used += static_cast<uint32_t>(len);
        // used has already moved on, so used - 1 is the byte reserved for the newline.
        buffer[used - 1] = '\n';
        buffer[used] = '\0';
    }
};

std::string_view sv(const xmlChar *text) {
    // Building a string_view from a null pointer is undefined, so null text becomes an empty one.
    return text ? to_char(text) : "";
}

void props_defaults(obj_template_t *obj, prop_writer_t &w) {
    qmx_backptr_t *cur = nullptr;
    const xmlChar *def = obj_get_first_default(obj, &cur);
    if (!def) {
        return;
    }
    // Gathered in one string first, because each add ends its line: the defaults of a leaf-list
    // must arrive in a single call.
    std::string text(sv(def));
    if (obj->kind == OBJ_KIND_LEAF_LIST) {
        while ((def = obj_get_next_default(obj, cur, &cur)) != nullptr) {
            text.append(", ").append(sv(def));
        }
    }
    w.add("default: ", text);
}

void props_xpath(obj_template_t *obj, prop_writer_t &w) {
    if (const xpath_pcb_t *when = obj_when(obj)) {
        w.add("when: ", sv(when->expr));
    }
    // This queue holds back-pointers, not the expressions, so the text is reached through node.
    for (auto *bp = obj_first_inherit_when_ptr(obj); bp; bp = dlq_nextRec(bp)) {
        w.add("inherit when: ", sv(static_cast<xpath_pcb_t *>(bp->node)->expr));
    }
    if (const dlq_hdr_t *mustQ = obj_get_mustQ(obj)) {
        // xpath_pcb_t links through its first member, hdr.
        for (dlq_hdr_t *node = dlq_headNode(mustQ); node; node = dlq_nextNode(node)) {
            w.add("must: ", sv(reinterpret_cast<xpath_pcb_t *>(node)->expr));
        }
    }
}

// Covers much the same facts as dump_typdef_details, but adds the units and gives each item a line
// of its own. A new type property has to be added in both places to show in both outputs.
void props_type(obj_template_t *obj, typ_def_t *typdef, prop_writer_t &w) {
    qmx_btype_t btyp = typ_get_basetype(typdef);
    if (const xmlChar *range = typ_get_rangestr(typdef)) {
        w.add(btyp == QMX_BT_STRING || btyp == QMX_BT_BINARY ? "length: " : "range: ", sv(range));
    }
    for (typ_def_t *cur = typdef; cur; cur = typ_get_parent_typdef(cur)) {
        for (typ_pattern_t *pat = typ_get_first_pattern(cur); pat; pat = typ_get_next_pattern(pat)) {
            w.add("pattern: ", sv(pat->pat_str));
        }
    }
    if (const xmlChar *units = obj_get_units(obj)) {
        w.add("units: ", sv(units));
    }
    if (btyp == QMX_BT_DECIMAL64) {
        w.add("fraction-digits: ", std::to_string(typ_get_fraction_digits(typdef)));
    } else if (btyp == QMX_BT_LEAFREF) {
        w.add("leafref path: ", sv(typ_get_leafref_path(typdef)));
    } else if (btyp == QMX_BT_ENUM || btyp == QMX_BT_BITS) {
        // The label stands alone on its line. Each name follows on its own line, for example "
        // up: Link is ready", or just the name when it has no description.
        w.add(btyp == QMX_BT_ENUM ? "enum values:" : "bit values:");
        for (typ_enum_t *e = typ_first_enumdef(typdef); e; e = typ_next_enumdef(e)) {
            std::string text = "  " + std::string(sv(e->name));
            if (e->descr) {
                text.append(": ").append(sv(e->descr));
            }
            w.add(text);
        }
    }
}

}  // namespace

const xmlChar *obj_get_display_description(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    // The first text found wins: help, then info, then the plain description. Null comes back only
    // when the last lookup finds nothing either.
    if (const xmlChar *help = obj_get_help_description(obj)) {
        return help;
    }
    if (const xmlChar *info = obj_get_info_description(obj)) {
        return info;
    }
    return obj_get_description(obj);
}

void obj_dump_template(obj_template_t *obj, help_mode_t mode, uint32_t nestlevel, uint32_t indent) {
    obj_dump_template_ex(obj, mode, nestlevel, indent, FALSE);
}

// force_descr lifts the nest limit for this object's description only. It is not handed down: the
// nodes below are dumped with FALSE.
void obj_dump_template_ex(obj_template_t *obj, help_mode_t mode, uint32_t nestlevel, uint32_t indent,
                          boolean force_descr) {
    mode = clamp_mode(mode);
    if (!shown(obj) || mode == HELP_MODE_NONE) {
        return;
    }
    // Brief mode leaves out an object that is too deep altogether. The other modes still print its
    // head line and drop only the description.
    if (mode == HELP_MODE_BRIEF && nestlevel != 0 && obj_get_level(obj) > nestlevel) {
        return;
    }
    print_head(obj, mode, indent);
    if (within_nest(obj, nestlevel) || force_descr) {
        print_description(obj, mode, indent);
    }
    dump_details(obj, mode, nestlevel, indent);
}

void obj_dump_datadefQ(dlq_hdr_t *datadefQ, help_mode_t mode, uint32_t nestlevel, uint32_t indent) {
    QMX_VOID_IF_MISSING(!datadefQ);
    mode = clamp_mode(mode);
    if (mode == HELP_MODE_NONE) {
        return;
    }
    for (auto *obj = dlq_firstRec<obj_template_t>(datadefQ); obj; obj = dlq_nextRec(obj)) {
        // obj_dump_template_ex filters too, but it does not say whether it printed. Without the
        // same tests here, each skipped object would leave a stray newline.
        if (!shown(obj) || (mode == HELP_MODE_BRIEF && obj_get_level(obj) > nestlevel)) {
            continue;
        }
        obj_dump_template_ex(obj, mode, nestlevel, indent, FALSE);
        // A choice, an rpc section or a case with several children ends with the newlines of its
        // children. A case with exactly one enabled child has gone through obj_dump_template,
        // which adds none, so it still needs one here.
        bool skip_newline = obj->kind == OBJ_KIND_CHOICE || obj->kind == OBJ_KIND_RPCIO ||
                            (obj->kind == OBJ_KIND_CASE && obj_enabled_child_count(obj) != 1);
        if (!skip_newline) {
            log_stdout("\n");
        }
    }
}

void dump_rpcQ(dlq_hdr_t *datadefQ, help_mode_t mode, uint32_t indent) {
    QMX_VOID_IF_MISSING(!datadefQ);
    bool any = false;
    for (auto *obj = dlq_firstRec<obj_template_t>(datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (obj->kind == OBJ_KIND_RPC) {
            // The depth follows from the mode through get_nestlevel; callers cannot choose it.
            obj_dump_template(obj, mode, get_nestlevel(mode), indent);
            any = true;
        }
    }
    if (any) {
        log_stdout("\n");
    }
}

status_t obj_sprintf_properties(obj_template_t *obj, char *buffer, uint32_t bufflen) {
    QMX_RET_IF_MISSING(!obj || !buffer, ERR_OPERATION_FAILED);
    // A buffer under 81 bytes is refused before anything is written. This return and the skip
    // below leave the old content in place, so callers must check the status before reading the
    // buffer.
    if (bufflen < 81) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    if (!shown(obj)) {
        return INFO_OPERATION_SKIPPED;
    }
    prop_writer_t w{buffer, bufflen};
    // Makes the buffer a valid string from the start: an object without any property gives an
    // empty string and NO_ERR.
    buffer[0] = '\0';
    props_defaults(obj, w);
    props_xpath(obj, w);
    if (const xmlChar *presence = obj_get_presence_string(obj)) {
        w.add("presence: ", sv(presence));
    }
    if (obj->kind == OBJ_KIND_LIST) {
        w.add("key: ", sv(obj_get_keystr(obj)));
    }
    if (obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_LEAF_LIST) {
        typ_def_t *typdef = obj_get_typdef(obj);
        // Defaults and conditions may already be in the buffer at this point, so an error status
        // does not mean that it is empty.
        if (!typdef) {
            return ERR_OPERATION_FAILED;
        }
        props_type(obj, typdef, w);
    }
    if (obj->kind == OBJ_KIND_LEAF_LIST || obj->kind == OBJ_KIND_LIST) {
        if (!obj_is_system_ordered(obj)) {
            w.add("ordered-by: user");
        }
        uint32_t num = 0;
        // num counts only when the call reports a limit, so a missing one is left out and not
        // shown as 0.
        if (obj_get_min_elements(obj, &num)) {
            w.add("min-elements: ", std::to_string(num));
        }
        if (obj_get_max_elements(obj, &num)) {
            w.add("max-elements: ", std::to_string(num));
        }
    }
    // On overflow the buffer still holds the complete lines written before it, ended by a NUL.
    return w.res;
}
