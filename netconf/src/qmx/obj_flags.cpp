/*
 * Turns the extension usages on an object template into bits and values stored on that template.
 * obj_set_qmx_flags works out the config state once, pairs it with the object in a flag_pass and
 * runs the steps one after another. Simple extensions that set one bit are rows in the rule tables
 * and go through apply_rules; those with an argument, a type test or an effect on ancestors have a
 * step of their own. The steps add bits and do not clear them, so a second run keeps what the
 * first one set. Bad arguments are logged, and the pass goes on because no step returns a status.
 */
#include "obj_flags.h"

#include <span>

#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_util.h"
#include "qmx_appinfo.h"
#include "qmx_list.h"
#include "qmx_num.h"
#include "qmx_settings.h"
#include "srv_hooks.h"
#include "typ.h"
#include "xml_util.h"

namespace {

// Gives each kind number its own bit, so one mask can name several kinds. The number must stay
// below 32 for the shift to be defined.
constexpr uint32_t kind_bit(obj_kind_t kind) {
    return 1u << kind;
}

// A kind numbered 16 or higher would be reported as a wrong kind until this mask is widened.
constexpr uint32_t ANY_KIND = 0xfffeu;  // kinds 1 to 15
constexpr uint32_t LEAFY = kind_bit(OBJ_KIND_LEAF) | kind_bit(OBJ_KIND_LEAF_LIST);
constexpr uint32_t ROOT_KINDS =
    kind_bit(OBJ_KIND_ANYXML) | kind_bit(OBJ_KIND_CONTAINER) | kind_bit(OBJ_KIND_ANYDATA);
// Zero is free for this use because a real kind mask has at least one bit. apply_rules has to test
// for it before the mask, where zero would match no kind.
constexpr uint32_t CONFIG_OBJECTS = 0;  // any kind, but only when the object is config

enum class flag_word : uint8_t { one, two, three };

// One extension that sets one bit.
struct flag_rule {
    const char *prefix;
    const char *name;
    uint32_t kinds;  // CONFIG_OBJECTS: any config object, others skipped without a report
    flag_word word;
    uint32_t bit;
};

constexpr flag_rule rules_first[] = {
    {"qmx", "password", LEAFY, flag_word::one, OBJ_FL_PASSWORD},
    {"qmx", "hidden", ANY_KIND, flag_word::one, OBJ_FL_HIDDEN},
    {"twx", "hidden-from-cli", ANY_KIND, flag_word::three, OBJ_FL3_HIDDEN_FROM_CLI},
    {"qmx", "xsdlist", LEAFY, flag_word::one, OBJ_FL_XSDLIST},
    {"twx", "confirm-data", kind_bit(OBJ_KIND_LEAF), flag_word::three, OBJ_FL3_CONFIRM_DATA},
    {"qmx", "root", ROOT_KINDS, flag_word::one, OBJ_FL_ROOT},
    {"twx", "datapath", ROOT_KINDS, flag_word::two, OBJ_FL2_DATAPATH},
    {"twx", "rpc-root", kind_bit(OBJ_KIND_CONTAINER), flag_word::one, OBJ_FL_RPC_ROOT},
    {"twx", "exclusive-rpc", kind_bit(OBJ_KIND_RPC) | kind_bit(OBJ_KIND_ACTION), flag_word::two,
     OBJ_FL2_EXCLUSIVE_RPC},
};

// Pairs of nacm keywords share a bit: secure and default-deny-write both set OBJ_FL_SECURE,
// very-secure and default-deny-all both set OBJ_FL_VERY_SECURE. Code that tests the bits cannot
// tell which keyword was written.
constexpr flag_rule rules_access[] = {
    {"qmx", "cli", ANY_KIND, flag_word::one, OBJ_FL_CLI},
    {"qmx", "abstract", ANY_KIND, flag_word::one, OBJ_FL_ABSTRACT},
    {"qmx", "default-parm-equals-ok", ANY_KIND, flag_word::one, OBJ_FL_DEFPARM_EQ_OK},
    {"qmx", "hrx-delete-children-first", ANY_KIND, flag_word::one, OBJ_FL_HRX_DEL_CHILDREN_FIRST},
    {"nacm", "secure", ANY_KIND, flag_word::one, OBJ_FL_SECURE},
    {"nacm", "very-secure", ANY_KIND, flag_word::one, OBJ_FL_VERY_SECURE},
    {"nacm", "default-deny-write", ANY_KIND, flag_word::one, OBJ_FL_SECURE},
    {"nacm", "default-deny-all", ANY_KIND, flag_word::one, OBJ_FL_VERY_SECURE},
};

constexpr flag_rule rules_replay[] = {
    {"twx", "hrx-force-replay", CONFIG_OBJECTS, flag_word::two, OBJ_FL2_HRX_FORCE_REPLAY},
    {"twx", "hrx-force-replace-replay", CONFIG_OBJECTS, flag_word::two, OBJ_FL2_HRX_FORCE_REPLACE_REPLAY},
};

constexpr flag_rule rules_storage[] = {
    {"twx", "cli-text-block", kind_bit(OBJ_KIND_CONTAINER) | kind_bit(OBJ_KIND_LIST), flag_word::one,
     OBJ_FL_CLI_TEXT_BLOCK},
    {"twx", "no-nvstore", CONFIG_OBJECTS, flag_word::two, OBJ_FL2_NO_NVSTORE},
    {"twx", "no-hrx-delete-children-first", CONFIG_OBJECTS, flag_word::two,
     OBJ_FL2_NO_HRX_DEL_CHILDREN_FIRST},
};

constexpr flag_rule rules_last[] = {
    {"oc-ext", "openconfig-hashed-value", LEAFY, flag_word::three, OBJ_FL3_HASHED_VALUE},
};

// What the pass knows of the object while it runs.
struct flag_pass {
    obj_template_t *obj;
    // Worked out before the first step and shared by the rest, so the steps agree on it.
    boolean config;

    const qmx_appinfo_t *find(const char *prefix, const char *name) const {
        return qmx_find_const_appinfo(obj_appinfoQ(obj), to_xml(prefix), to_xml(name));
    }
    boolean kind_in(uint32_t kinds) const { return kinds & kind_bit(obj->kind); }
    void wrong_kind(const char *prefix, const char *name) const {
        obj_warn_ext_ignored(obj, to_xml(prefix), to_xml(name));
    }
    const char *name() const { return to_char(obj_get_name(obj)); }
};

void set_bit(obj_template_t *obj, flag_word word, uint32_t bit) {
    switch (word) {
        case flag_word::one:
            obj->flags |= bit;
            break;
        case flag_word::two:
            obj->flags_two |= bit;
            break;
        case flag_word::three:
            obj->flags_three |= bit;
            break;
    }
}

// Looks for the usage before the kind, so the warning appears only for an extension that is really
// written on the object. For example, qmx:password on a container is reported and sets nothing,
// while twx:no-nvstore on a non-config leaf is passed over silently.
void apply_rules(const flag_pass &pass, std::span<const flag_rule> rules) {
    for (const flag_rule &rule : rules) {
        if (!pass.find(rule.prefix, rule.name)) {
            continue;
        }
        if (rule.kinds == CONFIG_OBJECTS) {
            if (!pass.config) {
                continue;
            }
        } else if (!pass.kind_in(rule.kinds)) {
            pass.wrong_kind(rule.prefix, rule.name);
            continue;
        }
        set_bit(pass.obj, rule.word, rule.bit);
    }
}

void library_mode_rpc(const flag_pass &pass) {
    obj_template_t *obj = pass.obj;
    // The server hook is asked by module name and rpc name, so an object that lacks a name or has
    // neither module pointer is left alone. No extension is involved in this step.
    if (obj->kind != OBJ_KIND_RPC || !obj_has_name(obj) || (!obj->mod && !obj->tkerr.mod)) {
        return;
    }
    if (srv_library_mode_ok(obj_get_mod_name(obj), obj_get_name(obj))) {
        obj->flags_two |= OBJ_FL2_LIBRARY_MODE_RPC;
    }
}

// Without an argument users may do nothing; with one, each operation it leaves out is blocked.
void user_write(const flag_pass &pass) {
    const qmx_appinfo_t *usage = pass.find("qmx", "user-write");
    if (!usage || !pass.config) {
        return;
    }
    const xmlChar *value = qmx_get_appinfo_value(usage);
    if (!value) {
        pass.obj->flags |= OBJ_FL_NO_CREATE | OBJ_FL_NO_UPDATE | OBJ_FL_NO_DELETE;
        return;
    }
    qmx_list_t ops{};
    status_t res = qmx_set_strlist(value, &ops);
    if (res != NO_ERR) {
        log_error("\nError: invalid qmx:user-write value '%s' (%s)", to_char(value), status_text(res));
    } else {
        const struct {
            const char *op;
            uint32_t bit;
        } blocks[] = {
            {"create", OBJ_FL_NO_CREATE}, {"update", OBJ_FL_NO_UPDATE}, {"delete", OBJ_FL_NO_DELETE}};
        // The test is inverted because the bits forbid: an argument naming create and update sets
        // only OBJ_FL_NO_DELETE. A word other than these three changes nothing and is not
        // reported.
        for (const auto &block : blocks) {
            if (!qmx_string_in_list(to_xml(block.op), &ops)) {
                pass.obj->flags |= block.bit;
            }
        }
    }
    // Reached on both paths, so whatever the list holds is released after a parse error too.
    qmx_clean_list(&ops);
}

void hrx_priority(const flag_pass &pass) {
    const qmx_appinfo_t *usage = pass.find("twx", "hrx-priority");
    if (!usage || !pass.config) {
        return;
    }
    const xmlChar *value = qmx_get_appinfo_value(usage);
    if (!value) {
        log_error("\nError: hrx-priority value missing for object '%s'", pass.name());
        return;
    }
    qmx_num_t num{};
    // Decoding as an 8-bit number keeps the value within 0 to 255, so the cast below loses
    // nothing.
    status_t res = qmx_decode_num(value, QMX_BT_UINT8, &num);
    if (res != NO_ERR) {
        log_error("\nError: hrx-priority invalid for object '%s' (%s)", pass.name(), status_text(res));
        return;
    }
    // Zero leaves the field unset, which obj_get_hrx_priority takes as "inherit". 255 is stored
    // but equals the default, so it does not switch on the library-wide use of priorities.
    if (num.u != 0) {
        pass.obj->hrx_priority = static_cast<uint8_t>(num.u);
        if (num.u != 255) {
            qmx_set_hrx_priority_used();
        }
    }
}

void sort_type(const flag_pass &pass) {
    obj_template_t *obj = pass.obj;
    obj_sort_type_t *field = nullptr;
    // Only a list or leaf-list with ordersys set has a field to fill. For other objects field
    // stays null, and a sort-type usage on them is passed over without a report.
    if (obj->kind == OBJ_KIND_LIST && obj->def.list && obj->def.list->ordersys) {
        field = &obj->def.list->sort_type;
    } else if (obj->kind == OBJ_KIND_LEAF_LIST && obj->def.leaflist && obj->def.leaflist->ordersys) {
        field = &obj->def.leaflist->sort_type;
    }
    const qmx_appinfo_t *usage = field && pass.config ? pass.find("twx", "sort-type") : nullptr;
    if (!usage) {
        return;
    }
    const xmlChar *value = qmx_get_appinfo_value(usage);
    if (!value) {
        log_error("\nError: sort-type value missing for object '%s'", pass.name());
    } else if (xml_strcmp(value, to_xml("off")) == 0) {
        *field = OBJ_SORT_OFF;
    } else if (xml_strcmp(value, to_xml("ascending")) == 0) {
        *field = OBJ_SORT_ASCENDING;
    } else if (xml_strcmp(value, to_xml("descending")) == 0) {
        *field = OBJ_SORT_DESCENDING;
    } else {
        // The field keeps the value it had before the pass.
        log_error("\nError: sort-type '%s' invalid for object '%s'", to_char(value), pass.name());
    }
}

// XPath, QName and schema-instance strings: from the type, or from the usage on the object.
void string_kinds(const flag_pass &pass) {
    obj_template_t *obj = pass.obj;
    // Only leafs and leaf-lists go on to the type tests below; on other kinds these two usages are
    // reported and nothing is set.
    if (!pass.kind_in(LEAFY)) {
        for (const char *name : {"xpath", "schema-instance"}) {
            if (pass.find("qmx", name)) {
                pass.wrong_kind("qmx", name);
            }
        }
        return;
    }
    const typ_def_t *typdef = obj_get_ctypdef(obj);
    // The type alone is enough, without a usage on the object. The three tests are independent, so
    // one object can collect more than one of these bits.
    if (typ_is_xpath_string(typdef) || pass.find("qmx", "xpath")) {
        obj->flags |= OBJ_FL_XPATH;
    }
    if (typ_is_qname_string(typdef) || pass.find("qmx", "qname")) {
        obj->flags |= OBJ_FL_QNAME;
    }
    if (typ_is_schema_instance_string(typdef) || pass.find("qmx", "schema-instance")) {
        obj->flags |= OBJ_FL_SCHEMAINST;
    }
}

// Two bits are needed to hold three states. "true" sets both, "false" sets only
// OBJ_FL2_HRX_TEST_GET_WHEN_SET, and an object without a valid usage has neither, so "false" can
// be told from "not given".
void test_get_when(const flag_pass &pass) {
    const qmx_appinfo_t *usage = pass.find("twx", "hrx-test-get-when");
    if (!usage) {
        return;
    }
    const xmlChar *value = qmx_get_appinfo_value(usage);
    if (!value) {
        log_error("\nError: Expecting boolean value for hrx-test-get-when extension");
    } else if (xml_strcmp(value, to_xml("true")) == 0) {
        pass.obj->flags_two |= OBJ_FL2_HRX_TEST_GET_WHEN_SET | OBJ_FL2_HRX_TEST_GET_WHEN;
    } else if (xml_strcmp(value, to_xml("false")) == 0) {
        pass.obj->flags_two |= OBJ_FL2_HRX_TEST_GET_WHEN_SET;
    } else {
        log_error("\nError: Expecting boolean value for hrx-test-get-when extension. Got '%s'",
                  to_char(value));
    }
}

// The subtree's top gets the mark; every ancestor up to the next top (or the root) learns
// that such a subtree lies below it.
void aio_get2(const flag_pass &pass) {
    const qmx_appinfo_t *usage = pass.find("twx", "hrx-aio-get2");
    if (!usage) {
        return;
    }
    obj_template_t *obj = pass.obj;
    if (obj->kind != OBJ_KIND_LIST && obj->kind != OBJ_KIND_CONTAINER) {
        pass.wrong_kind("twx", "hrx-aio-get2");
        return;
    }
    obj->flags_three |= OBJ_FL3_AIO_GET2;
    // Climbing by data parent keeps the mark off choices and cases and leads from an augment to
    // its target. The walk ends at OBJ_FL_ROOT, so a root must have that bit before the objects
    // below it are handled, or the walk runs past it.
    for (obj_template_t *anc = obj_get_data_parent(obj); anc && !(anc->flags & OBJ_FL_ROOT);
         anc = obj_get_data_parent(anc)) {
        // A top found here marked its own ancestors when it was handled, so climbing further would
        // add nothing.
        if (anc->flags_three & OBJ_FL3_AIO_GET2) {
            break;
        }
        anc->flags_three |= OBJ_FL3_AIO_GET2_ANCESTOR;
    }
    const xmlChar *value = qmx_get_appinfo_value(usage);
    // "val" and a missing argument mean the same: neither format bit is set.
    if (!value || xml_strcmp(value, to_xml("val")) == 0) {
        return;
    }
    if (xml_strcmp(value, to_xml("json")) == 0) {
        obj->flags_three |= OBJ_FL3_AIO_GET2_JSON;
    } else if (xml_strcmp(value, to_xml("xml")) == 0) {
        obj->flags_three |= OBJ_FL3_AIO_GET2_XML;
    } else {
        // Only the format is refused. The object keeps OBJ_FL3_AIO_GET2 and its ancestors keep
        // their marks, as if "val" had been given.
        log_error("\nError: Expecting json or xml value for hrx-aio-get2 extension. Got '%s'",
                  to_char(value));
    }
}

void xpath_oper_ok(const flag_pass &pass) {
    if (!pass.find("twx", "xpath-operational-ok")) {
        return;
    }
    // Only a data node that belongs to a datastore, as obj_is_data_db decides, can take this mark;
    // elsewhere the usage is reported.
    if (obj_is_data_db(pass.obj)) {
        pass.obj->xpath_oper_ok = true;
    } else {
        pass.wrong_kind("twx", "xpath-operational-ok");
    }
}

}  // namespace

// Runs the whole pass on one object and does not descend, so each child needs its own call. The
// object must already be linked to its parent, because aio_get2 climbs from it, and must have its
// type, because string_kinds asks for it.
void obj_set_qmx_flags(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj || !obj_kind_ok(obj));
    const flag_pass pass{obj, obj_get_config_flag_deep(obj)};
    apply_rules(pass, rules_first);
    library_mode_rpc(pass);
    apply_rules(pass, rules_access);
    user_write(pass);
    apply_rules(pass, rules_replay);
    hrx_priority(pass);
    sort_type(pass);
    string_kinds(pass);
    apply_rules(pass, rules_storage);
    test_get_when(pass);
    aio_get2(pass);
    xpath_oper_ok(pass);
    apply_rules(pass, rules_last);
}

obj_template_t *obj_get_data_parent(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    obj_template_t *cur = obj->parent;
    while (cur) {
        // The loop goes on after the jump to the target, since that may be a case or choice
        // itself. For an augment into a case, a leaf inside it resolves from augment to case to
        // choice to the container that holds the choice. An augment without a target ends the
        // search with null.
        if (cur->kind == OBJ_KIND_AUGMENT) {
            cur = cur->def.augment ? cur->def.augment->targobj : nullptr;
        } else if (cur->kind == OBJ_KIND_CHOICE || cur->kind == OBJ_KIND_CASE) {
            cur = cur->parent;
        } else {
            break;
        }
    }
    return cur;
}
