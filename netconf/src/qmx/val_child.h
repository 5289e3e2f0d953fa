#pragma once
// Children of complex values. The parent's hdrQ holds one slot per schema object (per name for
// generic content), in schema order. A slot is either
// - a child header (val_child_hdr_t) for an object that may have several instances (list,
//   leaf-list, a name of generic content) or a root object: it keeps its instances in the
//   order they were added, and a keyed list's header keeps a key index so that an entry is
//   found by its keys without a scan: a hash of the key values (val_keyhash.h), or, for a list
//   kept sorted by its keys or with keys the hash cannot follow, an ordered tree (val_tree.h); or
// - a solo child: the one instance of any other object, a list's only entry or the only node of
//   a name in generic content, linked straight into hdrQ by its own qhdr, with no header. Most
//   of a configuration is made of these, so a tree pays for a header only where there are
//   several instances.
// The two are told apart by the tag byte of their queue header: a solo child carries
// VAL_CH_TAG_SOLO there (headers and unlinked values carry 0), and its val->hdr is NULL. The
// rest of the tag byte stands in for the header's flag byte (the generic and dirty marks, at
// the same bits), so val_child_slot_flags serves both. A second instance of a solo child's
// object (a list's second entry, a forced add, an insert beside it) turns the slot into a header
// holding both, in order.
// A value marked deleted stays in its slot but is invisible to finding, iteration, counts and
// the key index until it is unmarked or removed. Children are added child first, parent second.

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "op.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"
#include "xmlns.h"

struct val_keyhash_t;
struct val_tree_t;

// ---- header flags
inline constexpr uint8_t VAL_CH_FL_GENERIC = 0x1;         // matched by name, not by object
inline constexpr uint8_t VAL_CH_FL_ROOT = 0x2;            // a root object's header
inline constexpr uint8_t VAL_CH_FL_MULTI = 0x4;           // several instances allowed
inline constexpr uint8_t VAL_CH_FL_KEYED = 0x8;           // keyed list with a key index
inline constexpr uint8_t VAL_CH_FL_DIRTY = 0x10;          // a value in the header is dirty
inline constexpr uint8_t VAL_CH_FL_SUBTREE_DIRTY = 0x20;  // a descendant of a value is dirty
// 0x40 is the third dirty mark (val_filter.h): the clean-up walk clears it with the others.
// An entry whose keys another entry holds (or, forced in, one without its keys) is outside the
// key index: lookups by keys scan the header instead.
inline constexpr uint8_t VAL_CH_FL_DUPKEYS = 0x80;

// ---- key state of a keyed list's header
inline constexpr uint8_t VAL_CH_KEY_SOLO = 0x1;    // no index yet; its one live entry counts as indexed
inline constexpr uint8_t VAL_CH_KEY_HASHED = 0x2;  // the built index is the hash, not the tree

// The tag byte of a solo child's qhdr (never set on a header's).
inline constexpr uint8_t VAL_CH_TAG_SOLO = 0x80;
// The tag byte of an entry in a keyed header whose hash holds it: taking the entry out needs
// no search then, even when its keys changed since it went in. Cleared when it leaves.
inline constexpr uint8_t VAL_CH_TAG_INDEXED = 0x40;

// One cache line: a walk reads one line per header.
struct val_child_hdr_t {
    dlq_hdr_t qhdr;
    obj_template_t *obj;
    dlq_hdr_t valueQ;  // val_value_t, deleted ones included
    uint32_t count;    // instances not marked deleted
    uint8_t flags;
    uint8_t keystate;  // VAL_CH_KEY_*: kept apart from the marks that edits set and clear
};
static_assert(sizeof(val_child_hdr_t) == 64, "child header layout");

// The header of a keyed list (VAL_CH_FL_KEYED) is made with room for its key index, which is
// built once a second entry comes (val_child_build_key_index). Its form is chosen then, and
// VAL_CH_KEY_HASHED tells which member holds it.
struct val_keyed_hdr_t {
    val_child_hdr_t hdr;
    union {
        val_tree_t *tree;
        val_keyhash_t *hash;
    };
};

// Whether the key index of a keyed list's header is built (FALSE for other headers).
inline boolean val_child_index_built(const val_child_hdr_t *hdr) {
    if (!(hdr->flags & VAL_CH_FL_KEYED)) {
        return false;
    }
    const auto *keyed = reinterpret_cast<const val_keyed_hdr_t *>(hdr);
    return (hdr->keystate & VAL_CH_KEY_HASHED) ? keyed->hash != nullptr : keyed->tree != nullptr;
}

// A solo child: linked into its parent without a header.
inline boolean val_child_is_solo(const val_value_t *val) {
    return (val->qhdr.tag & VAL_CH_TAG_SOLO) != 0;
}
// Linked under a parent, with a header or solo.
inline boolean val_child_is_linked(const val_value_t *val) {
    return val->hdr || val_child_is_solo(val);
}
// The flag byte of the child's slot: its header's flags, or the solo child's tag byte, whose
// generic and dirty marks sit at the header's bits; NULL while unlinked.
inline uint8_t *val_child_slot_flags(val_value_t *val) {
    if (val->hdr) {
        return &val->hdr->flags;
    }
    return val_child_is_solo(val) ? &val->qhdr.tag : nullptr;
}
// Instances of the child's object under its parent that are not marked deleted; 0 while unlinked.
uint32_t val_child_slot_count(const val_value_t *val);

// Where a value goes inside its header.
enum val_insert_mode_t : uint32_t {
    VAL_INS_MODE_NONE = 0,
    VAL_INS_MODE_FIRST = 1,
    VAL_INS_MODE_LAST = 2,
    VAL_INS_MODE_BEFORE = 3,
    VAL_INS_MODE_AFTER = 4,
};

// Relative position asked of the match finders.
enum val_match_mode_t : uint32_t {
    VAL_MATCH_PREV = 1,
    VAL_MATCH_SAME = 2,
    VAL_MATCH_NEXT = 3,
};

// Tests of the filtered iteration; a NULL test passes everything. A solo child's slot is shown
// to the header test as a stand-in header with its object, live count and flags (the
// instance queue of the stand-in is empty).
using val_child_hdr_test_fn_t = boolean (*)(const val_child_hdr_t *hdr, void *cookie);
using val_child_val_test_fn_t = boolean (*)(const val_value_t *val, void *cookie);
// Node-test callback of the XPath walks, shown one slot at a time: a header (val NULL) or a
// solo child (hdr NULL); the self part of a descendant-or-self walk is its start node alone
// (hdr NULL), even an entry of a list. TRUE to go on.
using val_walker_fn_t = boolean (*)(val_child_hdr_t *hdr, val_value_t *val, void *cookie1, void *cookie2);
// Value callback of the older descendant walk: TRUE to go on.
using val_value_walker_fn_t = boolean (*)(val_value_t *val, void *cookie1, void *cookie2);

// XPath axes walked here (numbers of the XPath engine).
inline constexpr uint32_t VAL_AXIS_FOLLOWING = 7;
inline constexpr uint32_t VAL_AXIS_FOLLOWING_SIBLING = 8;
inline constexpr uint32_t VAL_AXIS_PRECEDING = 11;
inline constexpr uint32_t VAL_AXIS_PRECEDING_SIBLING = 12;

// What an edit asks of do_add_clean.
struct val_edit_rec_t {
    op_insertop_t insertop;
    val_value_t *insertval;  // may be NULL
};

// ---- adding
status_t val_child_add(val_value_t *child, val_value_t *parent);
status_t val_child_add_last(val_value_t *child, val_value_t *parent);
status_t val_child_add_force(val_value_t *child, val_value_t *parent);
status_t val_child_add_force_last(val_value_t *child, val_value_t *parent);
status_t insert_child_value(val_value_t *child, val_value_t *sibling, val_value_t *parent,
                            op_insertop_t insertop);
// Add for an edit: removes the children of other cases of the same choice (queueing
// back-pointers to them on backptrQ), replaces a matching instance, honours the insert operation.
status_t do_add_clean(const val_edit_rec_t *editrec, val_value_t *child, val_value_t *parent,
                      dlq_hdr_t *backptrQ, boolean replace, boolean no_add, boolean skip_choice);
status_t val_add_child_clean(const val_edit_rec_t *editrec, val_value_t *child, val_value_t *parent,
                             dlq_hdr_t *backptrQ);
status_t val_add_child_clean_match(const val_edit_rec_t *editrec, val_value_t *child, val_value_t *parent,
                                   dlq_hdr_t *backptrQ, boolean replace);
status_t val_choice_cleanup(val_value_t *child, val_value_t *parent, dlq_hdr_t *backptrQ);
status_t val_add_child_clean_nochoice(const val_edit_rec_t *editrec, val_value_t *child, val_value_t *parent,
                                      boolean replace);

// ---- finding
val_value_t *val_child_find(const val_value_t *parent, const xmlChar *modname, const xmlChar *childname);
val_value_t *val_child_find_nsid(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *childname);
val_value_t *val_child_find_next(const val_value_t *parent, const xmlChar *modname, const xmlChar *childname,
                                 const val_value_t *curchild);
val_value_t *val_child_find_obj(const val_value_t *parent, const obj_template_t *obj);
val_value_t *val_child_find_count(const val_value_t *parent, const xmlChar *modname, const xmlChar *childname,
                                  uint32_t *cnt);
// The header that holds (or would hold) instances like child; NULL when there is none, and for
// an object held as a solo child.
val_child_hdr_t *val_child_find_hdr(const val_value_t *child, const val_value_t *parent);
val_child_hdr_t *val_child_find_hdr_lastmatch(const val_value_t *child, const val_value_t *parent,
                                              const val_value_t *lastmatch);
val_value_t *val_child_find_same(const val_value_t *child, const val_value_t *parent, val_match_mode_t mode);
val_value_t *val_child_find_same_lastmatch(const val_value_t *child, const val_value_t *parent,
                                           val_value_t *lastmatch, val_match_mode_t mode);
val_value_t *val_child_find_same_nsid(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *name,
                                      val_value_t *curval, val_match_mode_t mode);
val_value_t *val_child_hdr_find_match(val_child_hdr_t *hdr, const val_value_t *val);
// Builds the key index of a keyed list's header when missing; FALSE for other headers or when
// out of memory.
boolean val_child_build_key_index(val_child_hdr_t *hdr);
// The key index's own answer for the keys of val, whatever form it has, with no scan beside it
// (NULL for an entry kept outside it); NULL for other headers.
val_value_t *val_child_index_find(val_child_hdr_t *hdr, const val_value_t *val);
// Live entries the key index holds (the one counted entry before it is built).
uint32_t val_child_index_count(const val_child_hdr_t *hdr);
// True when the key index of a keyed list entry's header holds every live entry of it: the
// index refused repeated keys as they were added, so no two live entries share their keys.
// True as well for a keyed list's only entry (a solo child) that has its keys. False for an
// entry of another kind, or when some live entry stayed out of the index (a twin's keys, keys
// missing): only a comparison of the entries can tell then.
boolean val_child_keys_distinct(const val_value_t *entry);
val_value_t *val_child_hdr_first(const val_child_hdr_t *hdr);
val_value_t *val_child_hdr_last(const val_child_hdr_t *hdr);
val_value_t *val_child_hdr_next(const val_child_hdr_t *hdr, const val_value_t *curval);
val_value_t *val_child_hdr_prev(const val_child_hdr_t *hdr, const val_value_t *curval);

// ---- iteration
val_value_t *val_child_first(const val_value_t *parent);
val_value_t *val_child_next(const val_value_t *curchild);
val_value_t *val_child_next_same(const val_value_t *curchild);
val_value_t *val_child_prev_same(const val_value_t *curchild);
val_value_t *val_child_first_terminal(const val_value_t *parent);
val_value_t *val_child_next_terminal(const val_value_t *curchild);
// Every instance in slot order, deleted ones and extra ones of a single-instance header included.
val_value_t *val_child_first_all(const val_value_t *parent);
val_value_t *val_child_next_all(const val_value_t *curchild);
val_value_t *val_child_first_test(const val_value_t *parent, val_child_hdr_test_fn_t hdrtest,
                                  val_child_val_test_fn_t valtest, void *cookie);
val_value_t *val_child_next_test(const val_value_t *curchild, val_child_hdr_test_fn_t hdrtest,
                                 val_child_val_test_fn_t valtest, void *cookie);

// ---- counting
uint32_t val_child_count(const val_value_t *parent);
uint32_t val_child_count_nsid_ex(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *name,
                                 val_value_t **firstval, boolean skip_marked);
uint32_t val_child_count_nsid(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *name,
                              val_value_t **firstval);

// ---- removing and the deleted mark
void val_child_remove(val_value_t *child);
void val_child_mark_deleted(val_value_t *child);
void val_child_mark_undeleted(val_value_t *child);
void val_child_mark_default_deleted(val_value_t *leaflist);
void val_child_mark_default_undeleted(val_value_t *leaflist);
void val_child_finish_default_deleted(val_value_t *leaflist);
// newval takes curval's place; curval ends unlinked and belongs to the caller.
status_t swap_child_value(val_value_t *newval, val_value_t *curval);
void val_child_move_children(val_value_t *srcval, val_value_t *destval);
void free_child_hdr(val_child_hdr_t *hdr);
void free_child_hdrQ(dlq_hdr_t *hdrQ);

// ---- XPath node-test walks over the slots
boolean val_child_find_all_children(val_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                    val_value_t *startnode, xmlns_id_t nsid, const xmlChar *name,
                                    boolean configonly, boolean textmode);
boolean val_child_find_all_ancestors(val_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                     val_value_t *startnode, xmlns_id_t nsid, const xmlChar *name,
                                     boolean configonly, boolean textmode, boolean orself);
boolean val_child_find_all_descendants(val_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                       val_value_t *startnode, xmlns_id_t nsid, const xmlChar *name,
                                       boolean configonly, boolean textmode, boolean orself);
boolean val_child_find_all_pfaxis(val_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                  val_value_t *startnode, xmlns_id_t nsid, const xmlChar *name,
                                  boolean configonly, boolean textmode, uint32_t axis);
boolean val_child_find_all_pfsibling_axis(val_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                          val_value_t *startnode, xmlns_id_t nsid, const xmlChar *name,
                                          boolean configonly, boolean textmode, uint32_t axis);
boolean val_child_find_all_descendants_old(val_value_walker_fn_t walkerfn, void *cookie1, void *cookie2,
                                           val_value_t *startnode, xmlns_id_t nsid, const xmlChar *name,
                                           boolean configonly, boolean textmode, boolean orself);
