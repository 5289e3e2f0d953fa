#include "val_child.h"

#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_flag_access.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmx_pool.h"
#include "qmx_settings.h"
#include "tree_common.h"
#include "val_cmp.h"
#include "val_keyhash.h"
#include "val_query.h"
#include "val_tree.h"
#include "xml_util.h"

namespace {

qmx_pool_t hdr_pool{sizeof(val_child_hdr_t), QMX_POOL_DIRECT_DEFAULT, true};
qmx_pool_t keyed_hdr_pool{sizeof(val_keyed_hdr_t), QMX_POOL_DIRECT_DEFAULT, true};

// The key index record of a header that has VAL_CH_FL_KEYED (made as a val_keyed_hdr_t).
val_keyed_hdr_t *keyed_of(val_child_hdr_t *hdr) {
    return reinterpret_cast<val_keyed_hdr_t *>(hdr);
}

boolean is_hashed(const val_child_hdr_t *hdr) {
    return (hdr->keystate & VAL_CH_KEY_HASHED) != 0;
}

// The built index in its ordered form; NULL for the hash and until built.
val_tree_t *tree_of(val_child_hdr_t *hdr) {
    return is_hashed(hdr) ? nullptr : keyed_of(hdr)->tree;
}

// The built index in its hash form; NULL for the tree and until built.
val_keyhash_t *hash_of(val_child_hdr_t *hdr) {
    return is_hashed(hdr) ? keyed_of(hdr)->hash : nullptr;
}

// ---------------------------------------------------------------- instance steps

boolean is_live(const val_value_t *val) {
    return (val->flags & VAL_FL_DELETED) == 0;
}

boolean hdr_is_multi(const val_child_hdr_t *hdr) {
    return (hdr->flags & (VAL_CH_FL_MULTI | VAL_CH_FL_KEYED)) != 0;
}

val_value_t *live_from(val_value_t *val) {
    while (val && !is_live(val)) {
        val = dlq_nextRec(val);
    }
    return val;
}

val_value_t *live_back_from(val_value_t *val) {
    while (val && !is_live(val)) {
        val = dlq_prevRec(val);
    }
    return val;
}

val_value_t *first_live(const val_child_hdr_t *hdr) {
    return live_from(dlq_firstRec<val_value_t>(&hdr->valueQ));
}

val_value_t *next_live(const val_value_t *val) {
    return live_from(dlq_nextRec(val));
}

val_value_t *prev_live(const val_value_t *val) {
    return live_back_from(dlq_prevRec(val));
}

const dlq_hdr_t *hdrQ_of(const val_value_t *parent) {
    return val_btype_is_complex(parent->btyp) ? &parent->v.hdrQ : nullptr;
}

// ---------------------------------------------------------------- slots
//
// A slot is a node of the parent's hdrQ: a child header, or a solo child linked by its own
// qhdr. Everything that walks hdrQ goes through these.

using slot_t = dlq_hdr_t;

boolean is_solo_slot(const slot_t *slot) {
    return (slot->tag & VAL_CH_TAG_SOLO) != 0;
}

val_value_t *solo_of(const slot_t *slot) {
    return is_solo_slot(slot) ? dlq_rec<val_value_t>(slot) : nullptr;
}

val_child_hdr_t *hdr_of(const slot_t *slot) {
    return is_solo_slot(slot) ? nullptr : dlq_rec<val_child_hdr_t>(slot);
}

slot_t *first_slot(const val_value_t *parent) {
    const dlq_hdr_t *que = hdrQ_of(parent);
    return que ? dlq_headNode(que) : nullptr;
}

slot_t *next_slot(const slot_t *slot) {
    return dlq_nextNode(slot);
}

slot_t *prev_slot(const slot_t *slot) {
    return dlq_prevNode(slot);
}

// The slot holding a linked value; NULL while unlinked.
slot_t *slot_of(const val_value_t *val) {
    if (val->hdr) {
        return &val->hdr->qhdr;
    }
    return val_child_is_solo(val) ? const_cast<slot_t *>(&val->qhdr) : nullptr;
}

obj_template_t *slot_obj(const slot_t *slot) {
    const val_value_t *solo = solo_of(slot);
    return solo ? solo->obj : dlq_rec<val_child_hdr_t>(slot)->obj;
}

// The header flags of the slot; a solo child's tag byte holds the ones that apply to it.
uint8_t slot_flags(const slot_t *slot) {
    return is_solo_slot(slot) ? static_cast<uint8_t>(slot->tag & ~VAL_CH_TAG_SOLO)
                              : dlq_rec<val_child_hdr_t>(slot)->flags;
}

boolean slot_is_multi(const slot_t *slot) {
    const val_child_hdr_t *hdr = hdr_of(slot);
    return hdr && hdr_is_multi(hdr);
}

val_value_t *slot_first_live(const slot_t *slot) {
    if (val_value_t *solo = solo_of(slot)) {
        return is_live(solo) ? solo : nullptr;
    }
    return first_live(dlq_rec<val_child_hdr_t>(slot));
}

// Any instance, deleted ones included.
val_value_t *slot_first_any(const slot_t *slot) {
    val_value_t *solo = solo_of(slot);
    return solo ? solo : dlq_firstRec<val_value_t>(&dlq_rec<val_child_hdr_t>(slot)->valueQ);
}

// The live instance after val in its slot, extra ones of a single-instance header included.
val_value_t *slot_next_live(const slot_t *slot, const val_value_t *val) {
    return is_solo_slot(slot) ? nullptr : next_live(val);
}

uint32_t slot_count(const slot_t *slot) {
    const val_value_t *solo = solo_of(slot);
    if (solo) {
        return is_live(solo) ? 1 : 0;
    }
    return dlq_rec<val_child_hdr_t>(slot)->count;
}

// First non-deleted instance of this slot or of the slots after it.
val_value_t *first_live_from_slot(const slot_t *slot, boolean terminal_only) {
    for (; slot; slot = next_slot(slot)) {
        if (terminal_only && !obj_is_terminal(slot_obj(slot))) {
            continue;
        }
        if (val_value_t *val = slot_first_live(slot)) {
            return val;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- header identity

struct hdr_info_t {
    const xmlChar *name;
    xmlns_id_t nsid;
    const xmlChar *modname;
};

// The value whose name a generic slot goes by (its first live one, else any); null for a slot
// that its object names.
const val_value_t *naming_value(const slot_t *slot) {
    if (!(slot_flags(slot) & VAL_CH_FL_GENERIC)) {
        return nullptr;
    }
    const val_value_t *val = slot_first_live(slot);
    if (!val) {
        val = slot_first_any(slot);
    }
    if (!val) {
        QMX_INTERNAL_ERROR();
    }
    return val;
}

hdr_info_t get_hdr_info(const slot_t *slot) {
    if (const val_value_t *val = naming_value(slot)) {
        return {val->name, val->nsid, val_get_mod_name(val)};
    }
    const obj_template_t *obj = slot_obj(slot);
    return {obj_get_name(obj), obj_get_nsid(obj), obj_get_mod_name(obj)};
}

// Every add under a generic parent compares with the slots before its place: the module
// names are looked up only for a slot of the same name.
int compare_hdr_names(const val_value_t *val, const slot_t *hdr) {
    const val_value_t *named = naming_value(hdr);
    const obj_template_t *obj = named ? nullptr : slot_obj(hdr);
    const int ret = xml_strcmp(val->name, named ? named->name : obj_get_name(obj));
    if (ret != 0) {
        return ret;
    }
    const xmlChar *modname = val_get_mod_name(val);
    const xmlChar *hdr_modname = named ? val_get_mod_name(named) : obj_get_mod_name(obj);
    if (!modname || !hdr_modname) {
        return 0;
    }
    return xml_strcmp(modname, hdr_modname);
}

boolean hdr_name_matches(const slot_t *hdr, const xmlChar *modname, const xmlChar *name) {
    const hdr_info_t info = get_hdr_info(hdr);
    if (xml_strcmp(info.name, name) != 0) {
        return false;
    }
    return !modname || (info.modname && xml_strcmp(info.modname, modname) == 0);
}

boolean hdr_nsid_matches(const slot_t *hdr, xmlns_id_t nsid, const xmlChar *name) {
    const hdr_info_t info = get_hdr_info(hdr);
    if (xml_strcmp(info.name, name) != 0) {
        return false;
    }
    if (nsid == 0) {
        return true;
    }
    const xmlns_id_t hdrnsid =
        info.nsid ? info.nsid : ((slot_flags(hdr) & VAL_CH_FL_GENERIC) ? 0 : obj_get_nsid(slot_obj(hdr)));
    return hdrnsid == nsid;
}

slot_t *find_slot_by_name(const val_value_t *parent, const xmlChar *modname, const xmlChar *name) {
    for (slot_t *hdr = first_slot(parent); hdr; hdr = next_slot(hdr)) {
        if (hdr_name_matches(hdr, modname, name)) {
            return hdr;
        }
    }
    return nullptr;
}

slot_t *find_slot_by_nsid(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *name) {
    for (slot_t *hdr = first_slot(parent); hdr; hdr = next_slot(hdr)) {
        if (hdr_nsid_matches(hdr, nsid, name)) {
            return hdr;
        }
    }
    return nullptr;
}

boolean obj_is_generic_or_none(const obj_template_t *obj) {
    return !obj || val_obj_is_generic(obj);
}

boolean obj_is_root_obj(const obj_template_t *obj) {
    return obj && obj_is_root(obj);
}

// The data position of obj among the children of parent's object; 0 for an object placed
// elsewhere, whose number counts among other siblings.
uint16_t order_under(const obj_template_t *obj, const val_value_t *parent) {
    if (!obj || !parent->obj || obj_get_real_cparent(obj) != parent->obj) {
        return 0;
    }
    return obj->data_objnum;
}

// ---------------------------------------------------------------- headers

// An object that allows one instance gets no header: its value is linked as a solo child. So
// does a list's first entry: most lists hold one entry under each parent (an interface's
// addresses), and the header, 72 bytes with its key index, comes with the second entry.
boolean obj_takes_solo(const obj_template_t *obj) {
    return obj && !obj_is_root(obj) && !obj_is_leaf_list(obj);
}

// A solo child that is a list's only entry, or the only node of its name in content without
// schema: a second one turns its slot into a header.
boolean is_solo_entry(const val_value_t *solo) {
    return solo->obj && (obj_is_list(solo->obj) || val_obj_is_generic(solo->obj));
}

boolean is_keyed_entry(const val_value_t *solo) {
    return solo->obj && obj_is_list(solo->obj) && obj_first_key(solo->obj);
}

val_child_hdr_t *new_child_hdr(obj_template_t *obj) {
    const boolean keyed = !obj_is_leaf_list(obj) && obj_is_list(obj) && obj_first_key(obj);
    void *rec = qmx_mem_zalloc_rec(keyed ? &keyed_hdr_pool : &hdr_pool);
    if (!rec) {
        return nullptr;
    }
    val_child_hdr_t *hdr =
        keyed ? &static_cast<val_keyed_hdr_t *>(rec)->hdr : static_cast<val_child_hdr_t *>(rec);
    hdr->obj = obj;
    dlq_createSQue(&hdr->valueQ);
    if (val_obj_is_generic(obj)) {
        hdr->flags |= VAL_CH_FL_GENERIC | VAL_CH_FL_MULTI;
    }
    if (obj_is_root(obj)) {
        hdr->flags |= VAL_CH_FL_ROOT | VAL_CH_FL_MULTI;
    }
    if (obj_is_leaf_list(obj)) {
        hdr->flags |= VAL_CH_FL_MULTI;
    } else if (obj_is_list(obj)) {
        if (obj_first_key(obj)) {
            hdr->flags |= VAL_CH_FL_KEYED;  // the key index comes with a second entry
        } else {
            hdr->flags |= VAL_CH_FL_MULTI;
        }
    }
    return hdr;
}

// ---------------------------------------------------------------- key index
//
// A keyed list's header builds its key index only when a second entry comes: most lists hold
// one entry under each parent (an interface's addresses), and an index of one entry costs
// three allocations. Until then the header holds at most one live entry, and
// VAL_CH_KEY_SOLO tells whether that entry counts as indexed.

val_value_t *solo_entry(const val_child_hdr_t *hdr) {
    return (hdr->keystate & VAL_CH_KEY_SOLO) ? first_live(hdr) : nullptr;
}

uint32_t sort_type_of(const obj_template_t *obj);

boolean is_indexed_tag(const val_value_t *val) {
    return (val->qhdr.tag & VAL_CH_TAG_INDEXED) != 0;
}

void set_indexed_tag(val_value_t *val, boolean on) {
    val->qhdr.tag = static_cast<uint8_t>(on ? (val->qhdr.tag | VAL_CH_TAG_INDEXED)
                                            : (val->qhdr.tag & ~VAL_CH_TAG_INDEXED));
}

// Puts an entry that passed the admission into the hash. An entry whose keys the hash cannot
// follow stays out, as a twin does: the caller's lookups scan then. A twin answers 224 where
// the tree would; a table that cannot grow answers 2 with nothing changed.
status_t hash_put(val_value_t *val, val_keyhash_t *hash, boolean *inserted) {
    *inserted = false;
    uint64_t h = 0;
    if (!val_keyhash_of(val, &h)) {
        return NO_ERR;
    }
    val_value_t *holder = nullptr;
    const status_t res = val_keyhash_add(hash, val, h, &holder);
    if (res == NO_ERR) {
        set_indexed_tag(val, true);
        *inserted = true;
    } else if (res == ERR_DUPLICATE_ENTRY) {
        log_debug4("\nval_child: keys of '%s' held by another entry",
                   val->name ? to_char(val->name) : "none");
    }
    return res;
}

// The index a header gets: the hash, unless its entries are kept in key order (which the tree
// gives) or its keys are of a type the hash cannot follow.
boolean wants_hash(const val_child_hdr_t *hdr) {
    const uint32_t sorttype = sort_type_of(hdr->obj);
    return sorttype != OBJ_SORT_ASCENDING && sorttype != OBJ_SORT_DESCENDING && val_keyhash_fits(hdr->obj);
}

// The entry that counted as indexed, put into a new index. An entry whose keys changed since it
// was admitted stays out: it could not be found. FALSE when out of memory.
boolean index_first(val_value_t *solo, val_child_hdr_t *hdr) {
    status_t res = NO_ERR;
    if (!solo || !val_tree_entry_ok(solo, &res)) {
        return true;
    }
    boolean inserted = false;
    if (val_keyhash_t *hash = hash_of(hdr)) {
        if (hash_put(solo, hash, &inserted) == ERR_INT_MALLOC_FAILED) {
            return false;
        }
        if (!inserted) {
            hdr->flags |= VAL_CH_FL_DUPKEYS;  // keys the hash cannot follow: scan for them
        }
        return true;
    }
    val_tree_add(solo, tree_of(hdr), true, &inserted);
    return inserted;
}

// Builds the key index when missing, with the entry that counted as indexed; FALSE when out of
// memory (nothing changed then). Called before the header's live entries change, so that the
// counted one is known.
boolean key_index(val_child_hdr_t *hdr) {
    if (val_child_index_built(hdr)) {
        return true;
    }
    val_value_t *solo = solo_entry(hdr);
    val_keyed_hdr_t *keyed = keyed_of(hdr);
    if (wants_hash(hdr)) {
        keyed->hash = val_keyhash_new();
        hdr->keystate |= keyed->hash ? VAL_CH_KEY_HASHED : 0;
    } else {
        keyed->tree = val_tree_new();
    }
    if (!val_child_index_built(hdr)) {
        return false;
    }
    if (!index_first(solo, hdr)) {
        is_hashed(hdr) ? val_keyhash_free(keyed->hash) : val_tree_free(keyed->tree);
        keyed->tree = nullptr;
        hdr->keystate &= static_cast<uint8_t>(~VAL_CH_KEY_HASHED);
        return false;
    }
    hdr->keystate &= static_cast<uint8_t>(~VAL_CH_KEY_SOLO);
    return true;
}

// Puts a new entry (not yet queued) into the key index as val_tree_add does.
status_t index_add(val_value_t *val, val_child_hdr_t *hdr, boolean force, boolean *inserted) {
    *inserted = false;
    if (!val_child_index_built(hdr) && is_live(val) && !first_live(hdr)) {
        const status_t res = val_tree_admit(val, force, inserted);
        if (*inserted) {
            hdr->keystate |= VAL_CH_KEY_SOLO;
        }
        return res;
    }
    if (!key_index(hdr)) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (val_tree_t *tree = tree_of(hdr)) {
        return val_tree_add(val, tree, force, inserted);
    }
    boolean admit = false;
    if (const status_t checkres = val_tree_admit(val, force, &admit); !admit) {
        return checkres;
    }
    const status_t res = hash_put(val, hash_of(hdr), inserted);
    if (res == ERR_DUPLICATE_ENTRY) {
        return (qmx_get_threaded() && !force) ? res : NO_ERR;
    }
    return res;
}

// Takes a live entry out of the key index; without an index it is the one entry.
void index_remove(val_value_t *val, val_child_hdr_t *hdr) {
    if (val_tree_t *tree = tree_of(hdr)) {
        val_tree_remove(val, tree);
    } else if (val_keyhash_t *hash = hash_of(hdr)) {
        if (is_indexed_tag(val)) {
            val_keyhash_remove(hash, val);
            set_indexed_tag(val, false);
        }
    } else {
        hdr->keystate &= static_cast<uint8_t>(~VAL_CH_KEY_SOLO);
    }
}

// The indexed entry with the keys of val, as val_tree_find answers it; *scan when the index
// cannot answer for such keys and the header must be compared entry by entry.
val_value_t *index_find(const val_value_t *val, val_child_hdr_t *hdr, boolean *scan) {
    *scan = false;
    if (val_tree_t *tree = tree_of(hdr)) {
        return val_tree_find(val, tree);
    }
    status_t res = NO_ERR;
    if (!val_tree_entry_ok(val, &res)) {
        return nullptr;
    }
    if (val_keyhash_t *hash = hash_of(hdr)) {
        uint64_t h = 0;
        *scan = !val_keyhash_of(val, &h);
        val_value_t *found = *scan ? nullptr : val_keyhash_find(hash, val, h);
        return found && is_live(found) ? found : nullptr;
    }
    val_value_t *solo = solo_entry(hdr);
    return solo && val_tree_compare(val, solo) == 0 ? solo : nullptr;
}

// The indexed entry right after val in index order (before it for a descending order).
// Only the tree and the one counted entry know an order.
val_value_t *index_successor(const val_value_t *val, val_child_hdr_t *hdr, boolean ascending) {
    if (const val_tree_t *built = tree_of(hdr)) {
        const tree_base *tree = built->tree;
        return static_cast<val_value_t *>(ascending ? tree_search_gt(tree, val) : tree_search_lt(tree, val));
    }
    val_value_t *solo = solo_entry(hdr);
    if (!solo) {
        return nullptr;
    }
    const int32_t ret = val_tree_compare(solo, val);
    return (ascending ? ret > 0 : ret < 0) ? solo : nullptr;
}

// ---------------------------------------------------------------- placing a value in a header

uint32_t sort_type_of(const obj_template_t *obj) {
    if (qmx_get_sort_system_ordered() && obj_is_system_ordered(obj)) {
        if (const obj_sort_type_t objsort = obj_get_sort_type(obj); objsort != OBJ_SORT_NONE) {
            return objsort;
        }
    }
    return qmx_get_system_sort_mode();
}

int32_t sort_compare(const val_value_t *val, const val_value_t *other) {
    return val->btyp == QMX_BT_LIST ? val_index_compare(val, other) : val_compare(val, other);
}

// A keyed list whose entries are all in its ordered key index finds the place through the
// index: the queue is in key order, so the entry goes before its successor in that order. A
// hash knows no order (it is built only for lists not sorted then).
boolean insert_by_index(val_value_t *val, val_child_hdr_t *hdr, uint32_t sorttype) {
    if (!(hdr->flags & VAL_CH_FL_KEYED) || (hdr->flags & VAL_CH_FL_DUPKEYS) || is_hashed(hdr)) {
        return false;
    }
    status_t res = NO_ERR;
    if (!val_tree_entry_ok(val, &res)) {
        return false;
    }
    if (val_value_t *next = index_successor(val, hdr, sorttype == OBJ_SORT_ASCENDING)) {
        dlq_insertAhead(&val->qhdr, &next->qhdr);
    } else {
        dlq_enque(&val->qhdr, &hdr->valueQ);
    }
    return true;
}

// Sorted place: right after an equal instance, before the first instance that sorts after.
void insert_sorted(val_value_t *val, val_child_hdr_t *hdr, uint32_t sorttype) {
    const boolean ascending = sorttype == OBJ_SORT_ASCENDING;
    const boolean descending = sorttype == OBJ_SORT_DESCENDING;
    if ((ascending || descending) && insert_by_index(val, hdr, sorttype)) {
        return;
    }
    // Input usually arrives in order: a value past the last instance goes straight to the end.
    if (val_value_t *last = dlq_lastRec<val_value_t>(&hdr->valueQ)) {
        const int32_t ret = sort_compare(val, last);
        if ((ascending && ret > 0) || (descending && ret < 0)) {
            dlq_enque(&val->qhdr, &hdr->valueQ);
            return;
        }
    }
    for (auto *cur = dlq_firstRec<val_value_t>(&hdr->valueQ); cur; cur = dlq_nextRec(cur)) {
        const int32_t ret = sort_compare(val, cur);
        if (ret == 0) {
            dlq_insertAfter(&val->qhdr, &cur->qhdr);
            return;
        }
        if ((ascending && ret < 0) || (descending && ret > 0)) {
            dlq_insertAhead(&val->qhdr, &cur->qhdr);
            return;
        }
    }
    dlq_enque(&val->qhdr, &hdr->valueQ);
}

status_t place_in_hdr(val_value_t *val, val_child_hdr_t *hdr, val_insert_mode_t mode, val_value_t *sibling) {
    switch (mode) {
        case VAL_INS_MODE_FIRST:
            if (val_value_t *first = dlq_firstRec<val_value_t>(&hdr->valueQ)) {
                dlq_insertAhead(&val->qhdr, &first->qhdr);
            } else {
                dlq_enque(&val->qhdr, &hdr->valueQ);
            }
            return NO_ERR;
        case VAL_INS_MODE_BEFORE:
        case VAL_INS_MODE_AFTER:
            if (!sibling) {
                return ERR_OPERATION_FAILED;
            }
            mode == VAL_INS_MODE_BEFORE ? dlq_insertAhead(&val->qhdr, &sibling->qhdr)
                                        : dlq_insertAfter(&val->qhdr, &sibling->qhdr);
            return NO_ERR;
        case VAL_INS_MODE_NONE:
        case VAL_INS_MODE_LAST: {
            const obj_template_t *obj = hdr->obj;
            const boolean listy = obj && (obj->kind == OBJ_KIND_LIST || obj->kind == OBJ_KIND_LEAF_LIST);
            const uint32_t sorttype = listy ? sort_type_of(obj) : OBJ_SORT_OFF;
            if (sorttype != OBJ_SORT_OFF) {
                insert_sorted(val, hdr, sorttype);
            } else {
                dlq_enque(&val->qhdr, &hdr->valueQ);
            }
            return NO_ERR;
        }
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

status_t add_val_to_child_hdr(val_value_t *val, val_child_hdr_t *hdr, val_insert_mode_t mode,
                              val_value_t *sibling, boolean force) {
    if (hdr->flags & VAL_CH_FL_KEYED) {
        boolean inserted = false;
        const status_t res = index_add(val, hdr, force, &inserted);
        if (res == ERR_INT_MALLOC_FAILED) {
            return res;
        }
        if (!force && res != NO_ERR) {
            return res;
        }
        // An entry kept outside the index while another holds its keys must still be found
        // once that one is deleted: lookups scan from now on. An entry without its keys yet
        // does not count, unless forced in.
        status_t keyres = NO_ERR;
        if (!inserted && (force || val_tree_entry_ok(val, &keyres))) {
            hdr->flags |= VAL_CH_FL_DUPKEYS;
        }
    } else if (!(hdr->flags & VAL_CH_FL_MULTI) && !force && first_live(hdr)) {
        return ERR_DUPLICATE_ENTRY;
    }
    const status_t res = place_in_hdr(val, hdr, mode, sibling);
    if (res != NO_ERR) {
        if (hdr->flags & VAL_CH_FL_KEYED) {
            index_remove(val, hdr);
        }
        return res;
    }
    hdr->count++;
    return NO_ERR;
}

// A second instance comes to a solo child: the slot becomes a header holding the solo child,
// with the marks the slot carried. NULL when out of memory (nothing changed then).
val_child_hdr_t *solo_to_hdr(val_value_t *solo) {
    val_child_hdr_t *hdr = new_child_hdr(solo->obj);
    if (!hdr) {
        return nullptr;
    }
    hdr->flags |= slot_flags(&solo->qhdr);
    // A list's entry counts as indexed, as it would have in a header of its own, when its keys
    // are all there.
    status_t keyres = NO_ERR;
    if ((hdr->flags & VAL_CH_FL_KEYED) && is_live(solo) && val_tree_entry_ok(solo, &keyres)) {
        hdr->keystate |= VAL_CH_KEY_SOLO;
    }
    dlq_swap(&hdr->qhdr, &solo->qhdr);
    solo->qhdr.tag = 0;
    dlq_enque(&solo->qhdr, &hdr->valueQ);
    hdr->count = is_live(solo) ? 1 : 0;
    solo->hdr = hdr;
    return hdr;
}

// The header of val's slot, made from a solo child when needed; NULL when out of memory or unlinked.
val_child_hdr_t *hdr_for_more(val_value_t *val) {
    return val->hdr ? val->hdr : (val_child_is_solo(val) ? solo_to_hdr(val) : nullptr);
}

// ---------------------------------------------------------------- finding a value's slot on add

enum hdr_step_t { STEP_NEXT, STEP_MATCH, STEP_BEFORE };

struct add_ctx_t {
    val_value_t *val;
    val_value_t *parent;
    uint16_t order;  // the child's data position under this parent, 0 when unknown
    boolean parent_generic;
    boolean parent_root;
    boolean last;
};

hdr_step_t ordered_step(const add_ctx_t &ctx, const slot_t *hdr) {
    const obj_template_t *obj = slot_obj(hdr);
    if (ctx.last) {
        return obj == ctx.val->obj ? STEP_MATCH : STEP_NEXT;
    }
    const uint16_t o = ctx.order;
    const uint16_t l = obj ? obj->data_objnum : 0;
    if (ctx.parent_generic || o == 0 || l == 0) {
        if (obj == ctx.val->obj) {
            return STEP_MATCH;
        }
        if (l == 0 && o != 0) {
            return STEP_BEFORE;
        }
        if (o == 0 && l != 0) {
            return STEP_NEXT;
        }
        if (o == 0 && l == 0) {
            const int ret = compare_hdr_names(ctx.val, hdr);
            return ret == 0 ? STEP_MATCH : (ret < 0 ? STEP_BEFORE : STEP_NEXT);
        }
    }
    return o < l ? STEP_BEFORE : (o == l ? STEP_MATCH : STEP_NEXT);
}

hdr_step_t name_step(const add_ctx_t &ctx, const slot_t *hdr) {
    const int ret = compare_hdr_names(ctx.val, hdr);
    if (ret == 0) {
        return slot_obj(hdr) == ctx.val->obj ? STEP_MATCH : STEP_NEXT;
    }
    if (ret < 0 && (!ctx.last || ctx.parent_root)) {
        return STEP_BEFORE;
    }
    return STEP_NEXT;
}

add_ctx_t make_add_ctx(val_value_t *val, val_value_t *parent, boolean last) {
    return {val,
            parent,
            order_under(val->obj, parent),
            obj_is_generic_or_none(parent->obj),
            obj_is_root_obj(parent->obj),
            last};
}

void link_slot(slot_t *slot, val_value_t *parent, slot_t *before) {
    if (before) {
        dlq_insertAhead(slot, before);
    } else {
        dlq_enque(slot, &parent->v.hdrQ);
    }
}

// Whether val goes in as a solo child. A keyed list's first entry is admitted by its keys as
// the key index would admit it; one forced in without them takes a header, which marks that
// lookups by keys must scan for it.
status_t admit_solo(const val_value_t *val, boolean force, boolean *solo) {
    *solo = obj_takes_solo(val->obj);
    if (!*solo || !is_keyed_entry(val) || !is_live(val)) {
        return NO_ERR;
    }
    boolean admit = false;
    const status_t res = val_tree_admit(val, force, &admit);
    *solo = admit || !force;
    return res;
}

status_t add_into_new_slot(val_value_t *val, val_value_t *parent, slot_t *before, val_insert_mode_t mode,
                           boolean force) {
    boolean solo = false;
    if (const status_t res = admit_solo(val, force, &solo); res != NO_ERR) {
        return res;
    }
    if (solo) {
        // A generic node's slot is matched by its name, which its tag tells as a header's flag would.
        val->qhdr.tag =
            static_cast<uint8_t>(VAL_CH_TAG_SOLO | (val_obj_is_generic(val->obj) ? VAL_CH_FL_GENERIC : 0));
        link_slot(&val->qhdr, parent, before);
        val->parent = parent;
        val->hdr = nullptr;
        return NO_ERR;
    }
    val_child_hdr_t *hdr = new_child_hdr(val->obj);
    if (!hdr) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res = add_val_to_child_hdr(val, hdr, mode, nullptr, force);
    if (res != NO_ERR) {
        free_child_hdr(hdr);
        return res;
    }
    link_slot(&hdr->qhdr, parent, before);
    val->parent = parent;
    val->hdr = hdr;
    return NO_ERR;
}

// Adds val to the slot its object already has: a solo child refuses a second live instance
// unless forced, as a single-instance header does, and otherwise becomes a header; a list's
// solo entry becomes one for any second entry.
status_t add_to_slot(val_value_t *val, val_value_t *parent, slot_t *slot, val_insert_mode_t mode,
                     boolean force) {
    val_value_t *solo = solo_of(slot);
    if (solo && !force && is_live(solo) && !is_solo_entry(solo)) {
        return ERR_DUPLICATE_ENTRY;
    }
    val_child_hdr_t *hdr = solo ? solo_to_hdr(solo) : dlq_rec<val_child_hdr_t>(slot);
    if (!hdr) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res = add_val_to_child_hdr(val, hdr, mode, nullptr, force);
    if (res == NO_ERR) {
        val->parent = parent;
        val->hdr = hdr;
    }
    return res;
}

status_t add_child_value(val_value_t *val, val_value_t *parent, boolean first, boolean force, boolean last) {
    if (!parent) {
        return ERR_OPERATION_FAILED;
    }
    const add_ctx_t ctx = make_add_ctx(val, parent, last);
    const boolean ordered = parent->btyp != QMX_BT_ANY && parent->btyp != QMX_BT_ANYDATA &&
                            !obj_is_generic_or_none(val->obj) && !ctx.parent_root;
    const val_insert_mode_t mode = first ? VAL_INS_MODE_FIRST : VAL_INS_MODE_LAST;
    for (slot_t *slot = first_slot(parent); slot; slot = next_slot(slot)) {
        const boolean use_order = ordered && !(slot_flags(slot) & VAL_CH_FL_GENERIC);
        const hdr_step_t step = use_order ? ordered_step(ctx, slot) : name_step(ctx, slot);
        if (step == STEP_MATCH) {
            return add_to_slot(val, parent, slot, mode, force);
        }
        if (step == STEP_BEFORE) {
            return add_into_new_slot(val, parent, slot, mode, force);
        }
    }
    return add_into_new_slot(val, parent, nullptr, mode, force);
}

status_t check_add_args(const val_value_t *child, const val_value_t *parent) {
    if (!child || !parent) {
        return ERR_MISSING_PARAMETER;
    }
    if (!child->obj || !parent->obj) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_NULL_PTR;
    }
    switch (parent->btyp) {
        case QMX_BT_ANY:
        case QMX_BT_CONTAINER:
        case QMX_BT_LIST:
        case QMX_BT_ANYDATA:
            return NO_ERR;
        default:
            return ERR_WRONG_DATA_TYPE;
    }
}

status_t child_add(val_value_t *child, val_value_t *parent, boolean force, boolean last) {
    status_t res = check_add_args(child, parent);
    if (res == NO_ERR) {
        res = add_child_value(child, parent, false, force, last);
    }
    return res;
}

// ---------------------------------------------------------------- matching

boolean is_any_with_text(const val_value_t *val) {
    return val->obj && obj_is_any(val->obj) && (val->btyp == QMX_BT_STRING || val->btyp == QMX_BT_EMPTY);
}

boolean instance_matches(const val_value_t *val, const val_value_t *cur) {
    if ((val->obj && obj_is_leafy(val->obj)) || is_any_with_text(val)) {
        if (val->obj && obj_is_leaf_list(val->obj)) {
            return val_compare(val, cur) == 0;
        }
        return xml_strcmp(val->name, cur->name) == 0 &&
               xml_strcmp(val_get_mod_name(val), val_get_mod_name(cur)) == 0;
    }
    return val->btyp == QMX_BT_LIST && val_index_match(val, cur);
}

val_value_t *find_match(const val_value_t *val, val_child_hdr_t *hdr, val_match_mode_t mode) {
    if (hdr->flags & VAL_CH_FL_KEYED) {
        if (mode == VAL_MATCH_SAME && !(hdr->flags & VAL_CH_FL_DUPKEYS)) {
            boolean scan = false;
            val_value_t *found = index_find(val, hdr, &scan);
            if (!scan) {
                return found;
            }
        }
    } else if (!(hdr->flags & VAL_CH_FL_MULTI)) {
        if (mode == VAL_MATCH_SAME) {
            return first_live(hdr);
        }
        if (mode != VAL_MATCH_PREV && mode != VAL_MATCH_NEXT) {
            QMX_INTERNAL_ERROR();
        }
        return nullptr;
    }
    val_value_t *prev = nullptr;
    for (val_value_t *cur = first_live(hdr); cur; cur = next_live(cur)) {
        if (instance_matches(val, cur)) {
            return mode == VAL_MATCH_SAME ? cur : (mode == VAL_MATCH_PREV ? prev : next_live(cur));
        }
        prev = cur;
    }
    return nullptr;
}

// A list's solo entry answers for the same keys as a header holding it alone would: by the
// key order when both have their keys, else by comparing them as a scan does.
boolean solo_entry_matches(const val_value_t *val, const val_value_t *solo) {
    status_t res = NO_ERR;
    if (is_keyed_entry(solo) && val_tree_entry_ok(val, &res) && val_tree_entry_ok(solo, &res)) {
        return val_tree_compare(val, solo) == 0;
    }
    return instance_matches(val, solo);
}

// The same instance in a slot, by the slot's rules: a solo child is its object's only instance,
// a list's solo entry the only one that can match.
val_value_t *slot_find_match(const val_value_t *val, const slot_t *slot, val_match_mode_t mode) {
    if (!is_solo_slot(slot)) {
        return find_match(val, dlq_rec<val_child_hdr_t>(slot), mode);
    }
    if (mode == VAL_MATCH_SAME) {
        val_value_t *solo = slot_first_live(slot);
        return solo && (!is_solo_entry(solo) || solo_entry_matches(val, solo)) ? solo : nullptr;
    }
    if (mode != VAL_MATCH_PREV && mode != VAL_MATCH_NEXT) {
        QMX_INTERNAL_ERROR();
    }
    return nullptr;
}

slot_t *find_child_slot(const val_value_t *child, const val_value_t *parent, slot_t *start) {
    const boolean from_first = obj_is_generic_or_none(parent->obj) || obj_is_root_obj(parent->obj) || !start;
    const boolean child_generic = obj_is_generic_or_none(child->obj);
    const boolean parent_root = obj_is_root_obj(parent->obj);
    for (slot_t *hdr = from_first ? first_slot(parent) : start; hdr; hdr = next_slot(hdr)) {
        if (!child_generic && !(slot_flags(hdr) & VAL_CH_FL_GENERIC)) {
            const obj_template_t *obj = slot_obj(hdr);
            const uint16_t cnum = order_under(child->obj, parent);
            const uint16_t hnum = obj ? obj->data_objnum : 0;
            if ((cnum != 0 && hnum != 0) ? cnum == hnum : obj == child->obj) {
                return hdr;
            }
            continue;
        }
        const hdr_info_t info = get_hdr_info(hdr);
        if (xml_strcmp(child->name, info.name) != 0) {
            continue;
        }
        if (parent_root) {
            const xmlChar *modname = val_get_mod_name(child);
            if (!modname || !info.modname || xml_strcmp(modname, info.modname) == 0) {
                return hdr;
            }
        } else if (info.nsid == val_get_nsid(child)) {
            return hdr;
        }
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- adding

status_t val_child_add(val_value_t *child, val_value_t *parent) {
    return child_add(child, parent, false, false);
}

status_t val_child_add_last(val_value_t *child, val_value_t *parent) {
    return child_add(child, parent, false, true);
}

status_t val_child_add_force(val_value_t *child, val_value_t *parent) {
    return child_add(child, parent, true, false);
}

status_t val_child_add_force_last(val_value_t *child, val_value_t *parent) {
    return child_add(child, parent, true, true);
}

status_t insert_child_value(val_value_t *child, val_value_t *sibling, val_value_t *parent,
                            op_insertop_t insertop) {
    if (!child || !parent) {
        return ERR_MISSING_PARAMETER;
    }
    const boolean force = !qmx_get_threaded();
    if (sibling && sibling->obj == child->obj) {
        if (!val_child_is_linked(sibling)) {
            return ERR_OPERATION_FAILED;
        }
        val_child_hdr_t *hdr = hdr_for_more(sibling);
        if (!hdr) {
            return ERR_INT_MALLOC_FAILED;
        }
        const status_t res =
            add_val_to_child_hdr(child, hdr, static_cast<val_insert_mode_t>(insertop), sibling, force);
        if (res == NO_ERR) {
            child->hdr = hdr;
            child->parent = parent;
        }
        return res;
    }
    switch (insertop) {
        case OP_INSOP_FIRST:
        case OP_INSOP_AFTER:
            return add_child_value(child, parent, true, force, false);
        case OP_INSOP_LAST:
        case OP_INSOP_BEFORE:
            return add_child_value(child, parent, false, force, false);
        default:
            return ERR_INVALID_VALUE;
    }
}

// ---------------------------------------------------------------- finding

val_value_t *val_child_find(const val_value_t *parent, const xmlChar *modname, const xmlChar *childname) {
    QMX_RET_IF_MISSING(!parent || !parent->obj || !childname, nullptr);
    for (slot_t *hdr = first_slot(parent); hdr; hdr = next_slot(hdr)) {
        if (hdr_name_matches(hdr, modname, childname)) {
            if (val_value_t *val = slot_first_live(hdr)) {
                return val;
            }
        }
    }
    return nullptr;
}

val_value_t *val_child_find_nsid(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *childname) {
    QMX_RET_IF_MISSING(!parent || !parent->obj || !childname, nullptr);
    for (slot_t *hdr = first_slot(parent); hdr; hdr = next_slot(hdr)) {
        if (hdr_nsid_matches(hdr, nsid, childname)) {
            if (val_value_t *val = slot_first_live(hdr)) {
                return val;
            }
        }
    }
    return nullptr;
}

val_value_t *val_child_find_next(const val_value_t *parent, const xmlChar *modname, const xmlChar *childname,
                                 const val_value_t *curchild) {
    (void)modname;
    QMX_RET_IF_MISSING(!parent || !parent->obj || !childname || !curchild, nullptr);
    if (!curchild->hdr || !hdr_is_multi(curchild->hdr)) {
        return nullptr;
    }
    return next_live(curchild);
}

val_value_t *val_child_find_obj(const val_value_t *parent, const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!parent || !parent->obj || !obj, nullptr);
    // Whether the headers may be out of schema order is asked only once a header past the
    // object's place is met: usually the object's own header comes first.
    int any_order = -1;
    for (slot_t *hdr = first_slot(parent); hdr; hdr = next_slot(hdr)) {
        const obj_template_t *hobj = slot_obj(hdr);
        if (hobj == obj) {
            return slot_first_live(hdr);
        }
        const uint16_t hnum = hobj ? hobj->data_objnum : 0;
        if (hnum == 0 || obj->data_objnum == 0 || hnum <= obj->data_objnum) {
            continue;
        }
        if (!next_slot(hdr)) {
            return nullptr;  // nothing left to scan: the order need not be asked
        }
        if (any_order < 0) {
            any_order = obj_is_generic_or_none(parent->obj) || obj_is_root_obj(parent->obj) ||
                        val_obj_is_generic(obj) || order_under(obj, parent) == 0;
        }
        if (!any_order) {
            return nullptr;  // headers are in schema order: the object's place is passed
        }
    }
    return nullptr;
}

val_value_t *val_child_find_count(const val_value_t *parent, const xmlChar *modname, const xmlChar *childname,
                                  uint32_t *cnt) {
    QMX_RET_IF_MISSING(!parent || !parent->obj || !childname || !cnt, nullptr);
    slot_t *hdr = find_slot_by_name(parent, modname, childname);
    *cnt = hdr ? slot_count(hdr) : 0;
    return hdr ? slot_first_live(hdr) : nullptr;
}

val_child_hdr_t *val_child_find_hdr(const val_value_t *child, const val_value_t *parent) {
    QMX_RET_IF_MISSING(!child || !parent, nullptr);
    slot_t *slot = find_child_slot(child, parent, nullptr);
    return slot ? hdr_of(slot) : nullptr;
}

val_child_hdr_t *val_child_find_hdr_lastmatch(const val_value_t *child, const val_value_t *parent,
                                              const val_value_t *lastmatch) {
    QMX_RET_IF_MISSING(!child || !parent, nullptr);
    if (lastmatch && lastmatch->hdr) {
        return lastmatch->hdr;
    }
    return val_child_find_hdr(child, parent);
}

val_value_t *val_child_find_same(const val_value_t *child, const val_value_t *parent, val_match_mode_t mode) {
    QMX_RET_IF_MISSING(!child || !parent, nullptr);
    slot_t *slot = find_child_slot(child, parent, nullptr);
    return slot ? slot_find_match(child, slot, mode) : nullptr;
}

val_value_t *val_child_find_same_lastmatch(const val_value_t *child, const val_value_t *parent,
                                           val_value_t *lastmatch, val_match_mode_t mode) {
    QMX_RET_IF_MISSING(!child || !parent, nullptr);
    if (!lastmatch || !lastmatch->hdr) {
        return val_child_find_same(child, parent, mode);
    }
    switch (mode) {
        case VAL_MATCH_SAME:
            return find_match(child, lastmatch->hdr, mode);
        case VAL_MATCH_NEXT:
            return hdr_is_multi(lastmatch->hdr) ? next_live(lastmatch) : nullptr;
        case VAL_MATCH_PREV:
            return hdr_is_multi(lastmatch->hdr) ? prev_live(lastmatch) : nullptr;
        default:
            QMX_INTERNAL_ERROR();
            return nullptr;
    }
}

val_value_t *val_child_find_same_nsid(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *name,
                                      val_value_t *curval, val_match_mode_t mode) {
    (void)nsid;
    (void)name;
    QMX_RET_IF_MISSING(!parent || !curval, nullptr);
    switch (mode) {
        case VAL_MATCH_SAME:
            return curval;
        case VAL_MATCH_NEXT:
            return curval->hdr && hdr_is_multi(curval->hdr) ? next_live(curval) : nullptr;
        case VAL_MATCH_PREV:
            return curval->hdr && hdr_is_multi(curval->hdr) ? prev_live(curval) : nullptr;
        default:
            QMX_INTERNAL_ERROR();
            return nullptr;
    }
}

val_value_t *val_child_hdr_find_match(val_child_hdr_t *hdr, const val_value_t *val) {
    QMX_RET_IF_MISSING(!hdr || !val, nullptr);
    return find_match(val, hdr, VAL_MATCH_SAME);
}

boolean val_child_build_key_index(val_child_hdr_t *hdr) {
    QMX_RET_IF_MISSING(!hdr, false);
    return (hdr->flags & VAL_CH_FL_KEYED) && key_index(hdr);
}

val_value_t *val_child_index_find(val_child_hdr_t *hdr, const val_value_t *val) {
    QMX_RET_IF_MISSING(!hdr || !val, nullptr);
    boolean scan = false;
    return (hdr->flags & VAL_CH_FL_KEYED) ? index_find(val, hdr, &scan) : nullptr;
}

uint32_t val_child_index_count(const val_child_hdr_t *hdr) {
    QMX_RET_IF_MISSING(!hdr, 0);
    if (!(hdr->flags & VAL_CH_FL_KEYED)) {
        return 0;
    }
    auto *keyed = const_cast<val_child_hdr_t *>(hdr);
    if (const val_tree_t *tree = tree_of(keyed)) {
        return static_cast<uint32_t>(hb_tree_count(tree->tree));
    }
    if (const val_keyhash_t *hash = hash_of(keyed)) {
        return val_keyhash_count(hash);
    }
    return solo_entry(hdr) ? 1 : 0;
}

boolean val_child_keys_distinct(const val_value_t *entry) {
    QMX_RET_IF_MISSING(!entry, FALSE);
    status_t res = NO_ERR;
    if (val_child_is_solo(entry)) {
        return is_keyed_entry(entry) && val_tree_entry_ok(entry, &res);  // a list's only entry
    }
    const val_child_hdr_t *hdr = entry->hdr;
    if (!hdr || !(hdr->flags & VAL_CH_FL_KEYED)) {
        return FALSE;
    }
    // Only live entries of this header are in its index, each with keys no other there holds.
    return val_child_index_count(hdr) == hdr->count;
}

val_value_t *val_child_hdr_first(const val_child_hdr_t *hdr) {
    QMX_RET_IF_MISSING(!hdr, nullptr);
    return first_live(hdr);
}

val_value_t *val_child_hdr_last(const val_child_hdr_t *hdr) {
    QMX_RET_IF_MISSING(!hdr, nullptr);
    return live_back_from(dlq_lastRec<val_value_t>(&hdr->valueQ));
}

val_value_t *val_child_hdr_next(const val_child_hdr_t *hdr, const val_value_t *curval) {
    QMX_RET_IF_MISSING(!hdr || !curval, nullptr);
    return hdr_is_multi(hdr) ? next_live(curval) : nullptr;
}

val_value_t *val_child_hdr_prev(const val_child_hdr_t *hdr, const val_value_t *curval) {
    QMX_RET_IF_MISSING(!hdr || !curval, nullptr);
    return hdr_is_multi(hdr) ? prev_live(curval) : nullptr;
}

// ---------------------------------------------------------------- iteration

val_value_t *val_child_first(const val_value_t *parent) {
    QMX_RET_IF_MISSING(!parent, nullptr);
    return first_live_from_slot(first_slot(parent), false);
}

namespace {

// The live instance after curchild: its own list's next entry, else the first one of a later header.
val_value_t *next_child_after(const val_value_t *curchild, boolean terminal_only) {
    const slot_t *slot = slot_of(curchild);
    if (!slot) {
        return nullptr;
    }
    if (slot_is_multi(slot)) {
        if (val_value_t *val = next_live(curchild)) {
            return val;
        }
    }
    return first_live_from_slot(next_slot(slot), terminal_only);
}

}  // namespace

val_value_t *val_child_next(const val_value_t *curchild) {
    QMX_RET_IF_MISSING(!curchild, nullptr);
    return next_child_after(curchild, false);
}

val_value_t *val_child_next_same(const val_value_t *curchild) {
    QMX_RET_IF_MISSING(!curchild, nullptr);
    return curchild->hdr && hdr_is_multi(curchild->hdr) ? next_live(curchild) : nullptr;
}

val_value_t *val_child_prev_same(const val_value_t *curchild) {
    QMX_RET_IF_MISSING(!curchild, nullptr);
    return curchild->hdr && hdr_is_multi(curchild->hdr) ? prev_live(curchild) : nullptr;
}

val_value_t *val_child_first_terminal(const val_value_t *parent) {
    QMX_RET_IF_MISSING(!parent, nullptr);
    return first_live_from_slot(first_slot(parent), true);
}

val_value_t *val_child_next_terminal(const val_value_t *curchild) {
    QMX_RET_IF_MISSING(!curchild, nullptr);
    return next_child_after(curchild, true);
}

val_value_t *val_child_first_all(const val_value_t *parent) {
    QMX_RET_IF_MISSING(!parent, nullptr);
    const slot_t *slot = first_slot(parent);
    return slot ? slot_first_any(slot) : nullptr;
}

val_value_t *val_child_next_all(const val_value_t *curchild) {
    QMX_RET_IF_MISSING(!curchild, nullptr);
    const slot_t *slot = slot_of(curchild);
    if (!slot) {
        return nullptr;
    }
    if (curchild->hdr) {
        if (val_value_t *val = dlq_nextRec(curchild)) {
            return val;
        }
    }
    slot = next_slot(slot);
    return slot ? slot_first_any(slot) : nullptr;
}

namespace {

// The header test's answer for a slot; a solo child's is asked of a stand-in header.
boolean slot_passes(const slot_t *slot, val_child_hdr_test_fn_t hdrtest, void *cookie) {
    if (!hdrtest) {
        return true;
    }
    const val_value_t *solo = solo_of(slot);
    if (!solo) {
        return hdrtest(dlq_rec<val_child_hdr_t>(slot), cookie);
    }
    val_child_hdr_t standin{};
    standin.obj = solo->obj;
    dlq_createSQue(&standin.valueQ);
    standin.count = slot_count(slot);
    standin.flags = slot_flags(slot);
    return hdrtest(&standin, cookie);
}

// With a start instance the walk continues inside its header, which was accepted when the
// walk entered it: its predicate is not asked again (the caller may have cleared its marks).
val_value_t *first_passing(const slot_t *slot, val_value_t *start, val_child_hdr_test_fn_t hdrtest,
                           val_child_val_test_fn_t valtest, void *cookie) {
    for (; slot; slot = next_slot(slot), start = nullptr) {
        if (!start && !slot_passes(slot, hdrtest, cookie)) {
            continue;
        }
        const boolean multi = slot_is_multi(slot);
        for (val_value_t *val = start ? start : slot_first_live(slot); val; val = next_live(val)) {
            if (!valtest || valtest(val, cookie)) {
                return val;
            }
            if (!multi) {
                break;
            }
        }
    }
    return nullptr;
}

}  // namespace

val_value_t *val_child_first_test(const val_value_t *parent, val_child_hdr_test_fn_t hdrtest,
                                  val_child_val_test_fn_t valtest, void *cookie) {
    QMX_RET_IF_MISSING(!parent, nullptr);
    return first_passing(first_slot(parent), nullptr, hdrtest, valtest, cookie);
}

val_value_t *val_child_next_test(const val_value_t *curchild, val_child_hdr_test_fn_t hdrtest,
                                 val_child_val_test_fn_t valtest, void *cookie) {
    QMX_RET_IF_MISSING(!curchild, nullptr);
    const slot_t *slot = slot_of(curchild);
    if (!slot) {
        return nullptr;
    }
    if (slot_is_multi(slot)) {
        if (val_value_t *next = next_live(curchild)) {
            return first_passing(slot, next, hdrtest, valtest, cookie);
        }
    }
    return first_passing(next_slot(slot), nullptr, hdrtest, valtest, cookie);
}

// ---------------------------------------------------------------- counting

uint32_t val_child_count(const val_value_t *parent) {
    QMX_RET_IF_MISSING(!parent, 0);
    uint32_t cnt = 0;
    for (slot_t *slot = first_slot(parent); slot; slot = next_slot(slot)) {
        cnt += slot_count(slot);
    }
    return cnt;
}

uint32_t val_child_count_nsid_ex(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *name,
                                 val_value_t **firstval, boolean skip_marked) {
    QMX_RET_IF_MISSING(!parent || !name, 0);
    if (firstval) {
        *firstval = nullptr;
    }
    slot_t *slot = find_slot_by_nsid(parent, nsid, name);
    if (!slot) {
        return 0;
    }
    if (firstval) {
        *firstval = slot_first_live(slot);
    }
    if (!skip_marked) {
        return slot_count(slot);
    }
    uint32_t cnt = 0;
    for (val_value_t *val = slot_first_live(slot); val; val = slot_next_live(slot, val)) {
        cnt += (val->flags & VAL_FL_MARKED) ? 0 : 1;
    }
    return cnt;
}

uint32_t val_child_count_nsid(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *name,
                              val_value_t **firstval) {
    return val_child_count_nsid_ex(parent, nsid, name, firstval, false);
}

uint32_t val_child_slot_count(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, 0);
    const slot_t *slot = slot_of(val);
    return slot ? slot_count(slot) : 0;
}

// ---------------------------------------------------------------- removing and the deleted mark

void val_child_remove(val_value_t *child) {
    QMX_VOID_IF_MISSING(!child);
    if (val_child_is_solo(child)) {
        dlq_remove(&child->qhdr);
        child->qhdr.tag = 0;
        child->parent = nullptr;
        return;
    }
    val_child_hdr_t *hdr = child->hdr;
    if (!hdr) {
        log_error("\nError: val_child hdr is NULL for '%s'", child->name ? to_char(child->name) : "none");
        return;
    }
    const boolean live = is_live(child);
    dlq_remove(&child->qhdr);
    if ((hdr->flags & VAL_CH_FL_KEYED) && live) {
        index_remove(child, hdr);
    }
    child->qhdr.tag = 0;
    if (dlq_isEmpty(&hdr->valueQ)) {
        dlq_remove(&hdr->qhdr);
        free_child_hdr(hdr);
    } else if (live) {
        if (hdr->count == 0) {
            QMX_INTERNAL_ERROR();
        } else {
            hdr->count--;
        }
    }
    child->parent = nullptr;
    child->hdr = nullptr;
}

void val_child_mark_deleted(val_value_t *child) {
    QMX_VOID_IF_MISSING(!child);
    if (!is_live(child)) {
        return;
    }
    child->flags |= VAL_FL_DELETED;
    if (val_child_hdr_t *hdr = child->hdr) {
        hdr->count -= hdr->count ? 1 : 0;
        if (hdr->flags & VAL_CH_FL_KEYED) {
            index_remove(child, hdr);
        }
    }
}

namespace {

// An entry back from the deleted mark, into the built index: a twin of a live entry is refused
// (224) and stays out, as one whose keys the hash cannot follow does (lookups scan then).
status_t index_add_undeleted(val_value_t *child, val_child_hdr_t *hdr) {
    if (val_tree_t *tree = tree_of(hdr)) {
        return val_tree_add_undeleted(child, tree);
    }
    status_t res = NO_ERR;
    if (!val_tree_entry_ok(child, &res)) {
        return res;
    }
    boolean inserted = false;
    res = hash_put(child, hash_of(hdr), &inserted);
    if (res == NO_ERR && !inserted) {
        hdr->flags |= VAL_CH_FL_DUPKEYS;
    }
    return res;
}

}  // namespace

void val_child_mark_undeleted(val_value_t *child) {
    QMX_VOID_IF_MISSING(!child);
    if (is_live(child)) {
        return;
    }
    val_child_hdr_t *hdr = child->hdr;
    const boolean keyed = hdr && (hdr->flags & VAL_CH_FL_KEYED);
    // A second live entry needs the index, built while the first is still the only live one.
    const boolean alone = keyed && !val_child_index_built(hdr) && !first_live(hdr);
    const boolean built = keyed && !alone && key_index(hdr);
    child->flags &= ~VAL_FL_DELETED;
    if (!hdr) {
        return;
    }
    hdr->count++;
    if (!keyed) {
        return;
    }
    status_t res = NO_ERR;
    if (alone) {
        if (val_tree_entry_ok(child, &res)) {
            hdr->keystate |= VAL_CH_KEY_SOLO;
        }
    } else {
        res = built ? index_add_undeleted(child, hdr) : ERR_INT_MALLOC_FAILED;
    }
    if (res == ERR_INT_MALLOC_FAILED) {
        hdr->flags |= VAL_CH_FL_DUPKEYS;  // live outside the index: lookups must scan
    }
    if (res != NO_ERR) {
        log_error("\nError: add undeleted child failed (%s)", status_text(res));
    }
}

void val_child_mark_default_deleted(val_value_t *leaflist) {
    QMX_VOID_IF_MISSING(!leaflist);
    if (!leaflist->hdr) {
        return;
    }
    for (auto *val = dlq_firstRec<val_value_t>(&leaflist->hdr->valueQ); val; val = dlq_nextRec(val)) {
        if (is_live(val) && (val->flags & VAL_FL_DEFSET)) {
            val_child_mark_deleted(val);
        }
    }
}

void val_child_mark_default_undeleted(val_value_t *leaflist) {
    QMX_VOID_IF_MISSING(!leaflist);
    if (!leaflist->hdr) {
        return;
    }
    for (auto *val = dlq_firstRec<val_value_t>(&leaflist->hdr->valueQ); val; val = dlq_nextRec(val)) {
        if (!is_live(val) && (val->flags & VAL_FL_DEFSET)) {
            val_child_mark_undeleted(val);
        }
    }
}

void val_child_finish_default_deleted(val_value_t *leaflist) {
    QMX_VOID_IF_MISSING(!leaflist);
    val_child_hdr_t *hdr = leaflist->hdr;
    if (!hdr) {
        return;
    }
    // Removing the last instance frees the header; then no next instance is left either.
    for (auto *val = dlq_firstRec<val_value_t>(&hdr->valueQ); val;) {
        val_value_t *next = dlq_nextRec(val);
        if (!is_live(val) && (val->flags & VAL_FL_DEFSET)) {
            val_child_remove(val);
            val_free_value(val);
        }
        val = next;
    }
}

namespace {

// The key index follows a swap: a deleted value is not indexed. In the client library a new
// entry whose keys another entry holds stays outside the index, as it does when added; in
// threaded mode the swap is refused and the old entry indexed again.
status_t swap_in_tree(val_value_t *newval, val_value_t *curval, val_tree_t *tree) {
    if (!is_live(newval)) {
        if (is_live(curval)) {
            val_tree_remove(curval, tree);
        }
        return NO_ERR;
    }
    const status_t res = val_tree_swap(newval, curval, tree);
    if (res == NO_ERR || !qmx_get_threaded()) {
        return NO_ERR;
    }
    if (is_live(curval)) {
        val_tree_add_undeleted(curval, tree);
    }
    return res;
}

// The same for the hash. A new entry whose keys the hash cannot follow makes lookups scan; a
// twin stays outside as the tree leaves it, its indexed twin answering.
status_t swap_in_hash(val_value_t *newval, val_value_t *curval, val_child_hdr_t *hdr) {
    const boolean was_in = is_live(curval) && is_indexed_tag(curval);
    if (is_live(curval)) {
        index_remove(curval, hdr);
    }
    status_t res = NO_ERR;
    if (!is_live(newval) || !val_tree_entry_ok(newval, &res)) {
        return NO_ERR;
    }
    boolean inserted = false;
    res = hash_put(newval, hash_of(hdr), &inserted);
    if (res == NO_ERR) {
        hdr->flags |= inserted ? 0 : VAL_CH_FL_DUPKEYS;
        return NO_ERR;
    }
    if (res == ERR_DUPLICATE_ENTRY && !qmx_get_threaded()) {
        return NO_ERR;
    }
    if (was_in) {
        hash_put(curval, hash_of(hdr), &inserted);  // its slot is free again: this cannot fail
    }
    return res;
}

}  // namespace

status_t swap_child_value(val_value_t *newval, val_value_t *curval) {
    QMX_RET_QUIET_IF_MISSING(!newval || !curval, ERR_MISSING_PARAMETER);
    if (val_child_is_solo(curval)) {
        // The slot and its marks go to the new value.
        dlq_swap(&newval->qhdr, &curval->qhdr);
        newval->qhdr.tag = curval->qhdr.tag;
        curval->qhdr.tag = 0;
        newval->hdr = nullptr;
        newval->parent = curval->parent;
        curval->parent = nullptr;
        return NO_ERR;
    }
    val_child_hdr_t *hdr = curval->hdr;
    if (!hdr) {
        return ERR_OPERATION_FAILED;
    }
    if (hdr->flags & VAL_CH_FL_KEYED) {
        status_t res = ERR_INT_MALLOC_FAILED;
        if (key_index(hdr)) {
            res = is_hashed(hdr) ? swap_in_hash(newval, curval, hdr)
                                 : swap_in_tree(newval, curval, tree_of(hdr));
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    dlq_swap(&newval->qhdr, &curval->qhdr);
    if (is_live(newval) != is_live(curval)) {
        is_live(newval) ? hdr->count++ : hdr->count--;
    }
    newval->hdr = hdr;
    newval->parent = curval->parent;
    curval->hdr = nullptr;
    curval->parent = nullptr;
    return NO_ERR;
}

void val_child_move_children(val_value_t *srcval, val_value_t *destval) {
    QMX_VOID_IF_MISSING(!srcval || !destval || !val_btype_is_complex(srcval->btyp) ||
                        !val_btype_is_complex(destval->btyp));
    for (slot_t *slot = first_slot(srcval); slot; slot = next_slot(slot)) {
        if (val_value_t *solo = solo_of(slot)) {
            solo->parent = destval;
            continue;
        }
        for (auto *val = slot_first_any(slot); val; val = dlq_nextRec(val)) {
            val->parent = destval;
        }
    }
    dlq_block_enque(&srcval->v.hdrQ, &destval->v.hdrQ);
}

void free_child_hdr(val_child_hdr_t *hdr) {
    QMX_VOID_QUIET_IF_MISSING(!hdr);
    const boolean keyed = (hdr->flags & VAL_CH_FL_KEYED) != 0;
    if (keyed) {
        is_hashed(hdr) ? val_keyhash_free(keyed_of(hdr)->hash) : val_tree_free(keyed_of(hdr)->tree);
        keyed_of(hdr)->tree = nullptr;
        hdr->keystate &= static_cast<uint8_t>(~VAL_CH_KEY_HASHED);
    }
    // The whole queue goes: no value is unlinked from neighbours that go with it.
    for (auto *val = dlq_firstRec<val_value_t>(&hdr->valueQ); val;) {
        val_value_t *next = dlq_nextRec(val);
        val->hdr = nullptr;
        val_free_value(val);
        val = next;
    }
    qmx_mem_free_rec(keyed ? &keyed_hdr_pool : &hdr_pool, hdr);
}

void free_child_hdrQ(dlq_hdr_t *hdrQ) {
    QMX_VOID_IF_MISSING(!hdrQ);
    // The whole queue goes: no slot is unlinked from neighbours that go with it.
    for (slot_t *slot = dlq_headNode(hdrQ); slot;) {
        slot_t *next = next_slot(slot);
        if (val_value_t *solo = solo_of(slot)) {
            solo->qhdr.tag = 0;
            val_free_value(solo);
        } else {
            free_child_hdr(dlq_rec<val_child_hdr_t>(slot));
        }
        slot = next;
    }
    dlq_createSQue(hdrQ);
}

// ---------------------------------------------------------------- adding for an edit

namespace {

// The case object whose child the value's object is, or NULL.
obj_template_t *case_of(const val_value_t *val) {
    obj_template_t *parent = val->obj ? val->obj->parent : nullptr;
    return parent && obj_is_case(parent) ? parent : nullptr;
}

// Some choice between the objects and stop has obj1 below one of its cases and obj2 below
// another (nested choices included).
boolean in_other_case(const obj_template_t *obj1, const obj_template_t *obj2, const obj_template_t *stop) {
    for (const obj_template_t *cur1 = obj1; cur1 && cur1 != stop; cur1 = cur1->parent) {
        const obj_template_t *case1 = cur1->parent;
        if (!case1 || case1 == stop || !obj_is_case(case1)) {
            continue;
        }
        const obj_template_t *choice = case1->parent;
        for (const obj_template_t *cur2 = obj2; cur2 && cur2 != stop; cur2 = cur2->parent) {
            const obj_template_t *case2 = cur2->parent;
            if (case2 && case2 != stop && obj_is_case(case2) && case2->parent == choice && case2 != case1) {
                return true;
            }
        }
    }
    return false;
}

status_t clean_other_cases(val_value_t *child, val_value_t *parent, dlq_hdr_t *backptrQ, boolean no_add) {
    for (slot_t *slot = first_slot(parent); slot; slot = next_slot(slot)) {
        val_value_t *first = slot_first_live(slot);
        if (!first || !first->obj || !in_other_case(child->obj, first->obj, parent->obj)) {
            continue;
        }
        for (val_value_t *val = first; val; val = slot_next_live(slot, val)) {
            if (backptrQ) {
                qmx_backptr_t *ptr = qmx_new_backptr(val);
                if (!ptr) {
                    return ERR_INT_MALLOC_FAILED;
                }
                dlq_enque(&ptr->qhdr, backptrQ);
            }
            if (!no_add) {
                val_child_mark_deleted(val);
            }
        }
    }
    return NO_ERR;
}

status_t add_for_insertop(const val_edit_rec_t *editrec, val_value_t *child, val_value_t *parent) {
    const op_insertop_t insertop = editrec ? editrec->insertop : OP_INSOP_NONE;
    switch (insertop) {
        case OP_INSOP_NONE:
        case OP_INSOP_LAST:
            return add_child_value(child, parent, false, false, false);
        case OP_INSOP_FIRST:
            return add_child_value(child, parent, true, false, false);
        case OP_INSOP_BEFORE:
        case OP_INSOP_AFTER:
            if (!editrec->insertval) {
                return ERR_MISSING_INSTANCE_FOR_INSERT_OPERATION;
            }
            return insert_child_value(child, editrec->insertval, parent, insertop);
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

}  // namespace

status_t do_add_clean(const val_edit_rec_t *editrec, val_value_t *child, val_value_t *parent,
                      dlq_hdr_t *backptrQ, boolean replace, boolean no_add, boolean skip_choice) {
    if (!child || !parent) {
        return ERR_MISSING_PARAMETER;
    }
    if (!skip_choice && case_of(child)) {
        const status_t res = clean_other_cases(child, parent, backptrQ, no_add);
        if (res != NO_ERR) {
            return res;
        }
    }
    if (no_add) {
        return NO_ERR;
    }
    if (!child->obj || (!obj_is_list(child->obj) && !obj_is_leaf_list(child->obj))) {
        if (replace) {
            if (val_value_t *match = val_first_child_match(parent, child)) {
                val_child_remove(match);
                val_free_value(match);
            }
        }
        return val_child_add(child, parent);
    }
    return add_for_insertop(editrec, child, parent);
}

status_t val_add_child_clean(const val_edit_rec_t *editrec, val_value_t *child, val_value_t *parent,
                             dlq_hdr_t *backptrQ) {
    return do_add_clean(editrec, child, parent, backptrQ, false, false, false);
}

status_t val_add_child_clean_match(const val_edit_rec_t *editrec, val_value_t *child, val_value_t *parent,
                                   dlq_hdr_t *backptrQ, boolean replace) {
    return do_add_clean(editrec, child, parent, backptrQ, replace, false, false);
}

status_t val_choice_cleanup(val_value_t *child, val_value_t *parent, dlq_hdr_t *backptrQ) {
    return do_add_clean(nullptr, child, parent, backptrQ, false, true, false);
}

status_t val_add_child_clean_nochoice(const val_edit_rec_t *editrec, val_value_t *child, val_value_t *parent,
                                      boolean replace) {
    return do_add_clean(editrec, child, parent, nullptr, replace, false, true);
}

// ---------------------------------------------------------------- XPath node-test walks

namespace {

struct node_test_t {
    val_walker_fn_t walkerfn;
    void *cookie1;
    void *cookie2;
    xmlns_id_t nsid;
    const xmlChar *name;
    boolean configonly;
    boolean textmode;
};

boolean slot_passes_test(const node_test_t &t, const slot_t *slot) {
    const obj_template_t *obj = slot_obj(slot);
    if (!obj) {
        return false;
    }
    if (t.configonly && !obj_get_config_flag_deep(obj)) {
        return false;
    }
    if (t.textmode) {
        return obj_is_leafy(obj);
    }
    if (t.nsid && t.nsid != obj_get_nsid(obj)) {
        return false;
    }
    return !t.name || xml_strcmp(t.name, obj_get_name(obj)) == 0;
}

// TRUE to go on: a failing slot lets the walk go on, a passing one asks the callback. A
// header is shown even when all its instances are deleted; a deleted solo child is not there.
boolean test_slot(const node_test_t &t, slot_t *slot) {
    if (!slot_passes_test(t, slot)) {
        return true;
    }
    if (val_value_t *solo = solo_of(slot)) {
        return !is_live(solo) || t.walkerfn(nullptr, solo, t.cookie1, t.cookie2);
    }
    return t.walkerfn(dlq_rec<val_child_hdr_t>(slot), nullptr, t.cookie1, t.cookie2);
}

// A virtual node stands for its fetched value; *done carries the walk's answer when it ends here.
val_value_t *walk_target(val_value_t *val, boolean configonly, boolean *done, boolean *answer) {
    *done = false;
    if (!val_is_virtual(val)) {
        return val;
    }
    if (configonly && !val_is_config_data(val)) {
        *done = true;
        *answer = true;
        return nullptr;
    }
    status_t res = NO_ERR;
    val_value_t *fetched = val_get_virtual_value(nullptr, val, &res);
    if (!fetched) {
        *done = true;
        *answer = res == INFO_OPERATION_SKIPPED;
    }
    return fetched;
}

boolean walk_descendants(const node_test_t &t, val_value_t *val) {
    boolean done = false;
    boolean answer = true;
    val_value_t *target = walk_target(val, t.configonly, &done, &answer);
    if (done) {
        return answer;
    }
    for (slot_t *slot = first_slot(target); slot; slot = next_slot(slot)) {
        if (!test_slot(t, slot)) {
            return false;
        }
        const boolean multi = slot_is_multi(slot);
        for (val_value_t *child = slot_first_live(slot); child; child = next_live(child)) {
            if (!walk_descendants(t, child)) {
                return false;
            }
            if (!multi) {
                break;
            }
        }
    }
    return true;
}

// The slots from slot on, one way, each tested unless config-only passes over it.
boolean test_slots_along(const node_test_t &t, slot_t *slot, boolean forward) {
    for (; slot; slot = forward ? next_slot(slot) : prev_slot(slot)) {
        const obj_template_t *obj = slot_obj(slot);
        if (t.configonly && obj && !obj_get_config_flag_deep(obj)) {
            continue;
        }
        if (!test_slot(t, slot)) {
            return false;
        }
    }
    return true;
}

}  // namespace

boolean val_child_find_all_children(val_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                    val_value_t *startnode, xmlns_id_t nsid, const xmlChar *name,
                                    boolean configonly, boolean textmode) {
    QMX_RET_IF_MISSING(!walkerfn || !startnode, false);
    const node_test_t t{walkerfn, cookie1, cookie2, nsid, name, configonly, textmode};
    boolean done = false;
    boolean answer = true;
    val_value_t *parent = walk_target(startnode, configonly, &done, &answer);
    if (done) {
        return answer;
    }
    if (!val_btype_is_complex(parent->btyp)) {
        return false;
    }
    if (nsid && name) {
        slot_t *slot = find_slot_by_nsid(parent, nsid, name);
        return !slot || test_slot(t, slot);
    }
    for (slot_t *slot = first_slot(parent); slot; slot = next_slot(slot)) {
        if (!test_slot(t, slot)) {
            return false;
        }
    }
    return true;
}

boolean val_child_find_all_ancestors(val_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                     val_value_t *startnode, xmlns_id_t nsid, const xmlChar *name,
                                     boolean configonly, boolean textmode, boolean orself) {
    QMX_RET_IF_MISSING(!walkerfn || !startnode, false);
    const node_test_t t{walkerfn, cookie1, cookie2, nsid, name, configonly, textmode};
    for (val_value_t *anc = orself ? startnode : startnode->parent; anc && val_child_is_linked(anc);
         anc = anc->parent) {
        if (obj_is_root_obj(anc->obj)) {
            break;
        }
        if (!test_slot(t, slot_of(anc))) {
            return false;
        }
    }
    return true;
}

boolean val_child_find_all_descendants(val_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                       val_value_t *startnode, xmlns_id_t nsid, const xmlChar *name,
                                       boolean configonly, boolean textmode, boolean orself) {
    QMX_RET_IF_MISSING(!walkerfn || !startnode, false);
    const node_test_t t{walkerfn, cookie1, cookie2, nsid, name, configonly, textmode};
    // The self part is the start node alone: an entry of a list or leaf-list is shown on its
    // own, never as its header, which would bring in every sibling entry.
    slot_t *self = orself ? slot_of(startnode) : nullptr;
    if (self && slot_passes_test(t, self) && is_live(startnode) &&
        !t.walkerfn(nullptr, startnode, t.cookie1, t.cookie2)) {
        return false;
    }
    return walk_descendants(t, startnode);
}

boolean val_child_find_all_pfaxis(val_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                  val_value_t *startnode, xmlns_id_t nsid, const xmlChar *name,
                                  boolean configonly, boolean textmode, uint32_t axis) {
    QMX_RET_IF_MISSING(!walkerfn || !startnode, false);
    const node_test_t t{walkerfn, cookie1, cookie2, nsid, name, configonly, textmode};
    const boolean forward = axis == VAL_AXIS_FOLLOWING;
    slot_t *slot = slot_of(startnode);
    if (!slot || (!forward && axis != VAL_AXIS_PRECEDING)) {
        return true;
    }
    return test_slots_along(t, forward ? next_slot(slot) : prev_slot(slot), forward);
}

boolean val_child_find_all_pfsibling_axis(val_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                          val_value_t *startnode, xmlns_id_t nsid, const xmlChar *name,
                                          boolean configonly, boolean textmode, uint32_t axis) {
    QMX_RET_IF_MISSING(!walkerfn || !startnode, false);
    const node_test_t t{walkerfn, cookie1, cookie2, nsid, name, configonly, textmode};
    const boolean forward = axis == VAL_AXIS_FOLLOWING_SIBLING;
    slot_t *slot = slot_of(startnode);
    if (!slot || (!forward && axis != VAL_AXIS_PRECEDING_SIBLING)) {
        return true;
    }
    return test_slots_along(t, slot, forward);
}

namespace {

struct value_test_t {
    val_value_walker_fn_t walkerfn;
    void *cookie1;
    void *cookie2;
    xmlns_id_t nsid;
    const xmlChar *name;
    boolean configonly;
    boolean textmode;
};

boolean value_passes(const value_test_t &t, const val_value_t *val) {
    if (t.configonly && !val_is_config_data(val)) {
        return false;
    }
    if (t.textmode) {
        return val->obj && obj_is_leafy(val->obj);
    }
    if (t.nsid && t.nsid != val_get_nsid(val)) {
        return false;
    }
    return !t.name || xml_strcmp(t.name, val->name) == 0;
}

boolean walk_descendant_values(const value_test_t &t, val_value_t *val) {
    boolean done = false;
    boolean answer = true;
    val_value_t *target = walk_target(val, t.configonly, &done, &answer);
    if (done) {
        return answer;
    }
    for (val_value_t *child = val_child_first(target); child; child = val_child_next(child)) {
        if (value_passes(t, child) && !t.walkerfn(child, t.cookie1, t.cookie2)) {
            return false;
        }
        if (!walk_descendant_values(t, child)) {
            return false;
        }
    }
    return true;
}

}  // namespace

boolean val_child_find_all_descendants_old(val_value_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                           val_value_t *startnode, xmlns_id_t nsid, const xmlChar *name,
                                           boolean configonly, boolean textmode, boolean orself) {
    QMX_RET_IF_MISSING(!walkerfn || !startnode, false);
    const value_test_t t{walkerfn, cookie1, cookie2, nsid, name, configonly, textmode};
    if (orself && value_passes(t, startnode) && !walkerfn(startnode, cookie1, cookie2)) {
        return false;
    }
    return walk_descendant_values(t, startnode);
}
