/*
 * Answers questions about an object template from its flag words, its type and its extension
 * usages, and changes some of these marks. Many of the tests come down to one bit in flags or
 * flags_two. Reading the hrx priority is different: it writes to the object and its ancestors,
 * which is why it takes a non-const object. The table tests search the extension usages on each
 * call, and the column headers live in the object's extra record.
 */
#include "obj_flag_access.h"

#include "obj_util.h"
#include "qmx_appinfo.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "typ.h"
#include "xml_util.h"

namespace {

boolean is_root(const obj_template_t *obj) {
    return obj->flags & OBJ_FL_ROOT;
}

boolean has_flag(const obj_template_t *obj, uint32_t bit) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->flags & bit;
}

boolean has_flag_two(const obj_template_t *obj, uint32_t bit) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->flags_two & bit;
}

boolean has_usage(const obj_template_t *obj, const char *name) {
    return qmx_find_const_appinfo(obj_appinfoQ(obj), nullptr, to_xml(name)) != nullptr;
}

// Stores the priority and remembers, library-wide, that real priorities are in use.
void store_priority(obj_template_t *obj, uint8_t priority) {
    obj->hrx_priority = priority;
    // 255 equals the default, so caching it on an object does not count as using priorities; 1 to
    // 254 do.
    if (priority != 255) {
        qmx_set_hrx_priority_used();
    }
}

status_t copy_header(const xmlChar *text, xmlChar **field, uint8_t *len) {
    // An absent header line is a success and leaves the field and its length as the caller zeroed
    // them.
    if (!text) {
        return NO_ERR;
    }
    *field = xml_strdup(text);
    if (!*field) {
        return ERR_INT_MALLOC_FAILED;
    }
    *len = static_cast<uint8_t>(xml_strlen(text) & 0xff);
    return NO_ERR;
}

}  // namespace

boolean obj_is_password(const obj_template_t *obj) {
    return has_flag(obj, OBJ_FL_PASSWORD) || obj_is_crypt_hash(obj);
}

// Compares the name of the type and of the module recorded on it, so a crypt-hash typedef from
// another module does not match. Only the directly named type is examined: a typedef derived from
// crypt-hash has its own name and does not match either.
boolean obj_is_crypt_hash(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    const typ_def_t *typdef = nullptr;
    if (obj->kind == OBJ_KIND_LEAF && obj->def.leaf) {
        typdef = obj->def.leaf->typdef;
    } else if (obj->kind == OBJ_KIND_LEAF_LIST && obj->def.leaflist) {
        typdef = obj->def.leaflist->typdef;
    }
    // def.named may be read only once the class is known to be TYP_CL_NAMED, so the order of these
    // tests matters.
    if (!typdef || typdef->tclass != TYP_CL_NAMED || !typdef->def.named.typ) {
        return false;
    }
    const typ_template_t *typ = typdef->def.named.typ;
    const qmx_module_t *mod = typ->tkerr.mod;
    return xml_strcmp(typ->name, to_xml("crypt-hash")) == 0 && mod &&
           xml_strcmp(mod->name, to_xml("iana-crypt-hash")) == 0;
}

boolean obj_is_cli_equals_ok(const obj_template_t *obj) {
    return has_flag(obj, OBJ_FL_DEFPARM_EQ_OK);
}

boolean obj_is_cli_text_block(const obj_template_t *obj) {
    return has_flag(obj, OBJ_FL_CLI_TEXT_BLOCK);
}

boolean obj_is_hrx_delete_children_first(const obj_template_t *obj) {
    return has_flag(obj, OBJ_FL_HRX_DEL_CHILDREN_FIRST);
}

boolean obj_is_no_hrx_delete_children_first(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    // The walk starts at the object itself and stops before testing a root, so a mark on the root
    // has no effect on what lies below it.
    for (const obj_template_t *cur = obj; cur && !is_root(cur); cur = cur->parent) {
        if (cur->flags_two & OBJ_FL2_NO_HRX_DEL_CHILDREN_FIRST) {
            return true;
        }
    }
    return false;
}

boolean obj_is_block_user_create(const obj_template_t *obj) {
    return has_flag(obj, OBJ_FL_NO_CREATE);
}

boolean obj_is_block_user_update(const obj_template_t *obj) {
    return has_flag(obj, OBJ_FL_NO_UPDATE);
}

boolean obj_is_block_user_delete(const obj_template_t *obj) {
    return has_flag(obj, OBJ_FL_NO_DELETE);
}

boolean obj_is_exclusive_rpc(const obj_template_t *obj) {
    return has_flag_two(obj, OBJ_FL2_EXCLUSIVE_RPC);
}

void obj_force_exclusive_rpc(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    obj->flags_two |= OBJ_FL2_EXCLUSIVE_RPC;
}

boolean obj_is_hrx_force_replay(const obj_template_t *obj) {
    return has_flag_two(obj, OBJ_FL2_HRX_FORCE_REPLAY);
}

boolean obj_is_hrx_force_replace_replay(const obj_template_t *obj) {
    return has_flag_two(obj, OBJ_FL2_HRX_FORCE_REPLACE_REPLAY);
}

void obj_set_hrx_force_replace_replay(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    obj->flags_two |= OBJ_FL2_HRX_FORCE_REPLAY | OBJ_FL2_HRX_FORCE_REPLACE_REPLAY;
}

// Zero means "not set yet", which is why it cannot be a priority. Take a leaf and its parent
// container without a value below a grandparent with 40: the call returns 40 and stores 40 in
// both. A cached value looks like the object's own afterwards, so priorities have to be set before
// the first read; a later change to the grandparent no longer reaches the leaf.
uint8_t obj_get_hrx_priority(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, 0);
    if (obj->hrx_priority) {
        return obj->hrx_priority;
    }
    obj_template_t *supplier = nullptr;
    for (obj_template_t *cur = obj->parent; cur && !is_root(cur); cur = cur->parent) {
        if (cur->hrx_priority) {
            supplier = cur;
            break;
        }
    }
    // Without a supplier the default is cached all the way up to the root, so the next lookup on
    // this path ends at its first test.
    const uint8_t priority = supplier ? supplier->hrx_priority : 255;
    for (obj_template_t *cur = obj; cur && cur != supplier && !is_root(cur); cur = cur->parent) {
        if (!cur->hrx_priority) {
            store_priority(cur, priority);
        }
    }
    return priority;
}

void obj_set_hrx_priority(obj_template_t *obj, uint8_t priority) {
    QMX_VOID_IF_MISSING(!obj);
    // Storing zero would wipe the object's value and make the next read inherit one.
    if (priority) {
        store_priority(obj, priority);
    }
}

obj_sort_type_t obj_get_sort_type(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, OBJ_SORT_NONE);
    if (obj->kind == OBJ_KIND_LIST && obj->def.list) {
        return obj->def.list->sort_type;
    }
    if (obj->kind == OBJ_KIND_LEAF_LIST && obj->def.leaflist) {
        return obj->def.leaflist->sort_type;
    }
    return OBJ_SORT_NONE;
}

boolean obj_is_datapath(const obj_template_t *obj) {
    return has_flag_two(obj, OBJ_FL2_DATAPATH);
}

boolean obj_needs_confirm(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return false;
}

boolean obj_table_enabled(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return !has_usage(obj, "cli-suppress-table");
}

boolean obj_table_forced(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return has_usage(obj, "cli-enforce-table");
}

status_t new_tabparms(obj_template_t *obj, const xmlChar *hdr1, const xmlChar *hdr2, const xmlChar *hdr3,
                      uint8_t count) {
    QMX_RET_IF_MISSING(!obj || (!hdr1 && !hdr2 && !hdr3), ERR_MISSING_PARAMETER);
    obj_extra_t *extra = obj_make_extra(obj);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The old headers go before the new ones are built, so a call that fails from here on leaves
    // the object with none. The pointer is cleared at once to keep the early return below from
    // leaving it dangling.
    free_tabparms(extra->tabparms);
    extra->tabparms = nullptr;
    auto *tp = static_cast<obj_tabparms_t *>(qmx_mem_zalloc(sizeof(obj_tabparms_t)));
    if (!tp) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = copy_header(hdr1, &tp->hdr1, &tp->hdr1len);
    if (res == NO_ERR) {
        res = copy_header(hdr2, &tp->hdr2, &tp->hdr2len);
    }
    if (res == NO_ERR) {
        res = copy_header(hdr3, &tp->hdr3, &tp->hdr3len);
    }
    if (res != NO_ERR) {
        free_tabparms(tp);
        return res;
    }
    tp->count = count;
    // Attached only when each given header has been copied, so the object does not hold a
    // half-filled record.
    extra->tabparms = tp;
    return NO_ERR;
}
