/*
 * Stress-tests a server by building configuration edits from schema objects and random values and
 * sending them over a manager session. start_auto_test turns the command's target path into an
 * instance tree, stores it in the session's record and sends the first edit. After that the chain
 * is driven by replies: autotest_reply_step reads the record's state to choose between saving,
 * sending another edit and finishing. The generating functions recurse through the schema and use
 * the record for the count that seeds the random values. A test ends through clear_autotest_cb,
 * which drops the target tree but keeps the record for the next start.
 */
#include "quarn_autotest.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "op.h"
#include "profile_value.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "quarn_edit.h"
#include "quarn_parse.h"
#include "quarn_save.h"
#include "quarn_utils.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "tstamp.h"
#include "typ.h"
#include "typ_enum.h"
#include "val.h"
#include "val_build.h"
#include "val_clone.h"
#include "val_dump.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"

namespace {

using qmx_text::C;

// The node lies inside the tree, so freeing the tree invalidates both pointers and they are
// cleared together. The schema object is not owned by the record, so its pointer is just dropped.
void free_target(autotest_cb_t *block) {
    val_free_value(block->target_tree);
    block->target_tree = nullptr;
    block->target_node = nullptr;
    block->target_obj = nullptr;
}

autotest_cb_t *block_of(session_cb_t *session_cb) {
    return session_cb ? session_cb->autotest_cb : nullptr;
}

// Unlike clear_autotest_cb, this frees the record itself. Nulling the session's pointer makes
// later block_of calls return null instead of freed memory.
void release_block(session_cb_t *session_cb) {
    if (autotest_cb_t *block = session_cb->autotest_cb) {
        free_target(block);
        qmx_mem_free(block);
        session_cb->autotest_cb = nullptr;
    }
}

// The session picked by session-name, or the one the line runs on.
session_cb_t *test_session(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name,
                           status_t *res) {
    // Without a name the command's own session is used as it is; the lookup and the connection
    // check below apply to a named one.
    if (!name) {
        return session_cb;
    }
    session_cb_t *named = find_session_cb(server_cb, name);
    if (!named) {
        log_error("\nError: session '%s' not found", C(name));
        *res = ERR_DEFINITION_NOT_FOUND;
        return nullptr;
    }
    if (!session_cb_connected(named)) {
        log_error("\nError: session '%s' not connected", C(name));
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    return named;
}

// The hello gave the session a datastore that takes edits. The capability report, which names
// the default target, may still be due.
bool has_edit_target(const session_cb_t *session_cb) {
    if (session_cb->default_target) {
        return true;
    }
    // With no default target known yet, the target type in the manager session's control block
    // decides. An mgr_sid of 0 means there is no such session to look up.
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    const auto *mscb = scb ? static_cast<const mgr_scb_t *>(scb->mgrcb) : nullptr;
    if (!mscb) {
        return false;
    }
    switch (static_cast<uint32_t>(mscb->targtyp)) {
        case MGR_TARGET_CANDIDATE:
        case MGR_TARGET_RUNNING:
        case MGR_TARGET_CAND_RUNNING:
            return true;
        default:
            return false;
    }
}

// The fallback covers an absent parameter, not a zero one: an explicit 0 comes back as 0. The
// parameter must be one whose value is held in v.num.u.
uint32_t uint_param(const val_value_t *valset, const char *name, uint32_t fallback) {
    const val_value_t *parm = profile_param(valset, name);
    return parm ? parm->v.num.u : fallback;
}

// The word of the sample set that the first of its bits set in r picks.
const char *sample_word(uint32_t r) {
    // Table order decides when several bits are set. For example r = 12 has bits 2 and 3 set and
    // gives "foo", r = 16 gives "baz", and r = 3 has none of the listed bits and gives "none".
    static constexpr struct {
        uint32_t bit;
        const char *word;
    } words[] = {{2, "foo"},     {3, "bar"},    {4, "baz"},     {6, "pebble"}, {9, "gravel"},
                 {13, "marble"}, {17, "slate"}, {21, "quartz"}, {24, "flint"}};
    for (const auto &w : words) {
        if (r & (1u << w.bit)) {
            return w.word;
        }
    }
    return "none";
}

// The text of a random value of the base type; 258 or 274 for what cannot be made.
status_t random_text(typ_def_t *typdef, qmx_btype_t btyp, uint32_t r, char *buf, size_t size,
                     const char **text) {
    // Bit 20 supplies the sign but also stays part of the magnitude. For an int8, r = 1048576 has
    // just that bit set, 1048576 % 127 is 64, and the text is "-64".
    const bool negative = (r & (1u << 20)) != 0;
    const int64_t sign = negative ? -1 : 1;
    *text = buf;
    // The text points at buf unless a case redirects it. Enumeration names, "false" and the sample
    // words are not written to buf, and an empty leaf has a null text.
    switch (btyp) {
        case QMX_BT_ENUM: {
            typ_def_t *enumdef = typ_get_correct_enumdef(typdef);
            const uint32_t count = typ_count_enumdefs(enumdef);
            // The count is tested first because r % 0 is undefined. With three enums, r = 7 picks
            // index 1.
            const typ_enum_t *enu = count ? typ_get_enumdef_at(enumdef, r % count) : nullptr;
            if (!enu) {
                return ERR_INVALID_VALUE;
            }
            *text = C(enu->name);
            return NO_ERR;
        }
        case QMX_BT_EMPTY:
            *text = nullptr;
            return NO_ERR;
        case QMX_BT_BOOLEAN:
            *text = "false";
            return NO_ERR;
        case QMX_BT_INT8:
            // The remainder runs from 0 to 126, so either sign fits an int8. The wider signed
            // types use the same scheme with their own maximum as divisor.
            std::snprintf(buf, size, "%" PRId64, sign * static_cast<int64_t>(r % 127));
            return NO_ERR;
        case QMX_BT_INT16:
            std::snprintf(buf, size, "%" PRId64, sign * static_cast<int64_t>(r % 32767));
            return NO_ERR;
        case QMX_BT_INT32:
            std::snprintf(buf, size, "%" PRId64, sign * static_cast<int64_t>(r % 2147483647u));
            return NO_ERR;
        case QMX_BT_INT64:
            // r has 32 bits, so the magnitude stays below 4294967296 although the type could hold
            // far more.
            std::snprintf(buf, size, "%" PRId64, sign * static_cast<int64_t>(r));
            return NO_ERR;
        case QMX_BT_UINT8:
            std::snprintf(buf, size, "%" PRIu32, r % 255);
            return NO_ERR;
        case QMX_BT_UINT16:
            std::snprintf(buf, size, "%" PRIu32, r % 65535);
            return NO_ERR;
        case QMX_BT_UINT32:
        case QMX_BT_UINT64:
            std::snprintf(buf, size, "%" PRIu32, r);
            return NO_ERR;
        case QMX_BT_DECIMAL64: {
            // r is the scaled integer: its last fraction-digits digits follow the point.
            // A YANG decimal64 has at most 18 fraction digits.
            const uint8_t digits = std::min<uint8_t>(typ_get_fraction_digits(typdef), 18);
            // With two fraction digits the scale is 100, so r = 1205 splits into 12 and 5. The
            // zero-padded width turns that into "12.05", where a plain format would give "12.5", a
            // different number.
            uint64_t scale = 1;
            for (uint8_t i = 0; i < digits; ++i) {
                scale *= 10;
            }
            std::snprintf(buf, size, "%" PRIu64 ".%0*" PRIu64, r / scale, static_cast<int>(digits),
                          r % scale);
            return NO_ERR;
        }
        case QMX_BT_STRING:
            *text = sample_word(r);
            return NO_ERR;
        // These are refused rather than guessed, and the status travels up through the fill
        // functions to yangapi_autotest. A single such leaf among the nodes to fill therefore ends
        // the whole test.
        case QMX_BT_BITS:
        case QMX_BT_BINARY:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_UNION:
        case QMX_BT_LEAFREF:
        case QMX_BT_IDREF:
            return ERR_OPERATION_FAILED;
        default:
            return ERR_WRONG_DATA_TYPE;
    }
}

// A new node of a list or container object; null when memory runs out.
val_value_t *new_node(obj_template_t *obj) {
    val_value_t *node = val_new_value();
    if (node) {
        val_init_from_template(node, obj);
    }
    return node;
}

// Fills the configuration children of obj into node; keys were given already.
status_t fill_children(session_cb_t *session_cb, obj_template_t *obj, val_value_t *node) {
    // Nested containers and lists are handled because autotest_fill_object calls back into this
    // function. On failure the children added so far stay in node, and the caller frees it with
    // them.
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        // State data cannot be written by an edit. Keys are skipped because fill_list_entry has
        // added them already, and a second copy would make the entry invalid.
        if (!obj_get_config_flag(child) || obj_is_key(child)) {
            continue;
        }
        if (const status_t res = autotest_fill_object(session_cb, child, node); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// Works in a fixed order: the keys in schema order, then the index chain, then the remaining
// children. The entry still belongs to the caller, which must free it when this fails.
status_t fill_list_entry(session_cb_t *session_cb, obj_template_t *obj, val_value_t *entry) {
    for (obj_key_t *key = obj_first_key(obj); key; key = obj_next_key(key)) {
        status_t res = NO_ERR;
        val_value_t *value = autotest_random_value(session_cb, key->keyobj, &res);
        // A null value comes with its reason in res, since res is never null here.
        if (!value) {
            return res;
        }
        val_add_child(value, entry);
    }
    // The index is made from the key children, so this cannot run before the loop above has added
    // them.
    if (const status_t res = val_gen_index_chain(obj, entry); res != NO_ERR) {
        return res;
    }
    return fill_children(session_cb, obj, entry);
}

// The node of parent just before child, or null when child comes first.
val_value_t *previous_child(val_value_t *parent, val_value_t *child) {
    val_value_t *previous = nullptr;
    // Walks from the front and remembers the last node passed. For children A, B, C and child C
    // the result is B; for child A the loop ends at once and the result stays null.
    for (val_value_t *c = val_get_first_child(parent); c && c != child; c = val_get_next_child(c)) {
        previous = c;
    }
    return previous;
}

// A copy of the target tree without the target node: the ancestors (and their keys) the edit's
// new instance goes under.
val_value_t *clone_without_target(autotest_cb_t *block) {
    // The target node is unhooked only for the duration of the clone. It must have a parent, so
    // the caller must not use this when the node is the tree's own root.
    val_value_t *node = block->target_node;
    val_value_t *parent = node->parent;
    // The position has to be found before the removal, while the node is still linked among its
    // siblings.
    val_value_t *previous = previous_child(parent, node);
    val_remove_child(node);
    val_value_t *clone = val_clone(block->target_tree);
    // Put back in its old place even if the clone failed, because the same tree is cloned again
    // for the next edit and is freed as a whole at the end of the test.
    val_insert_child(node, previous, parent);
    return clone;
}

// Where the new instance goes: the deepest non-leafy node down the first children.
val_value_t *instance_parent(val_value_t *top) {
    val_value_t *parent = top;
    for (val_value_t *child = val_get_first_child(parent); child && !obj_is_leafy(child->obj);
         child = val_get_first_child(parent)) {
        parent = child;
    }
    return parent;
}

// The auto-test's end, its status kept.
status_t end_test(session_cb_t *session_cb, status_t res) {
    // The clear frees the target tree but not the record, so the result can still be stored and
    // remains there until the next start. Callers must not use the target pointers afterwards.
    clear_autotest_cb(session_cb);
    if (autotest_cb_t *block = block_of(session_cb)) {
        block->last_status = res;
    }
    return res;
}

// Thins out progress messages on long runs. Above LOG_DEBUG_DEBUG each edit is logged, at that
// level edits 1, 10, 20 and so on, and below it 1, 100, 200.
bool announce_edit(uint32_t count) {
    const log_debug_t level = log_get_debug_level();
    if (level > LOG_DEBUG_DEBUG || count == 1) {
        return true;
    }
    return count % (level == LOG_DEBUG_DEBUG ? 10 : 100) == 0;
}

// The session's record, made on first use, for a new test; null with *res set while one runs.
autotest_cb_t *claim_block(session_cb_t *session_cb, status_t *res) {
    // A new record is zero-filled, which makes its state AUTOTEST_IDLE, so it passes the check
    // below just like the record of a finished test.
    autotest_cb_t *block = block_of(session_cb);
    if (!block) {
        block = static_cast<autotest_cb_t *>(qmx_mem_zalloc(sizeof(autotest_cb_t)));
        session_cb->autotest_cb = block;
        if (!block) {
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
    }
    // Tested before the caller changes the record; otherwise a second start would free the tree
    // that the running test still clones from.
    if (block->state != AUTOTEST_IDLE) {
        log_error("\nError: auto-test already in progress");
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    return block;
}

// Checks the target, the session and the record before it changes any of them. The tree belongs to
// this function until the record takes it over, so the one failure branch after parsing frees it.
// The test runs on the chosen session, which may differ from the one the command was typed on.
status_t start_on(server_cb_t *server_cb, session_cb_t *session_cb, const val_value_t *valset) {
    const xmlChar *target = profile_param_str(valset, "target");
    if (!target) {
        return ERR_MISSING_PARAMETER;
    }
    obj_template_t *targobj = nullptr;
    val_value_t *targval = nullptr;
    status_t res = NO_ERR;
    val_value_t *tree = check_xpath_for_target_instance(target, TRUE, TRUE, FALSE, &targobj, &targval, &res);
    if (!tree) {
        // A missing tree without an error status must still fail, or the command would report
        // success with no test running.
        return res != NO_ERR ? res : ERR_OPERATION_FAILED;
    }
    session_cb_t *session =
        test_session(server_cb, session_cb, profile_param_str(valset, "session-name"), &res);
    if (session && !has_edit_target(session)) {
        log_error("\nError: server does not support editing");
        res = ERR_OPERATION_NOT_SUPPORTED;
        session = nullptr;
    }
    // Null stands for any refusal so far: session not found or not connected, no edit target, no
    // memory, or a test in progress. In each case res holds the reason.
    autotest_cb_t *block = session ? claim_block(session, &res) : nullptr;
    if (!block) {
        val_free_value(tree);
        return res;
    }
    free_target(block);
    block->target_tree = tree;
    block->target_node = targval;
    block->target_obj = targobj;
    block->count = uint_param(valset, "count", 1);
    // The comparison with edits_sent comes after an edit has gone out, so a value of 0 still sends
    // one edit, just as 1 does.
    block->iterations = uint_param(valset, "iterations", 1);
    if (block->count > 1 && !obj_is_list(targobj) && !obj_is_leaf_list(targobj)) {
        log_info("\nChanging count from %u to 1 for %s %s:%s", block->count, C(obj_get_typestr(targobj)),
                 C(obj_get_mod_name(targobj)), C(obj_get_name(targobj)));
        block->count = 1;
    }
    block->edits_sent = 0;
    block->values_generated = 0;
    // State and command mode are set before the first send because a failed send resets both
    // through end_test. Set afterwards, they would mark the session as busy with a test that has
    // already ended.
    block->state = AUTOTEST_STARTED;
    block->last_status = NO_ERR;
    session->command_mode = CMD_MODE_AUTOTEST;
    return yangapi_autotest(server_cb, session);
}

}  // namespace

// Parses the text after the first len characters of line as the command's parameters and passes
// them to start_on. A skipped parse is accepted as long as it produced a value set. Failures from
// parsing and from the first edit are logged in the same place here.
status_t start_auto_test(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res == NO_ERR || res == INFO_OPERATION_SKIPPED) {
        res = valset ? start_on(server_cb, session_cb, valset) : ERR_MISSING_PARAMETER;
    }
    // Released after start_on has returned, since that call reads its parameters out of this value
    // set.
    val_free_value(valset);
    if (res != NO_ERR) {
        log_error("\nError: auto-test failed (%s)\n", status_text(res));
    }
    return res;
}

// Runs one iteration, for both the first edit and those that follow a reply. A failure to build or
// send goes through end_test, so callers just return the status.
status_t yangapi_autotest(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    autotest_cb_t *block = block_of(session_cb);
    if (!block || !block->target_tree) {
        return ERR_OPERATION_FAILED;
    }
    // Counted before the send, so the first edit is number 1, which announce_edit looks for. With
    // iterations 3, the comparison after the third edit is 3 >= 3 and the test finishes.
    ++block->edits_sent;
    if (announce_edit(block->edits_sent)) {
        xmlChar stamp[TSTAMP_MIN_SIZE];
        tstamp_datetime(stamp);
        log_info("\nyangapi_autotest: sending edit %u at %s", block->edits_sent, C(stamp));
    }
    status_t res = NO_ERR;
    val_value_t *edit = autotest_make_edit(server_cb, session_cb, block->target_obj, &res);
    // When no edit could be built, res already holds the reason and the check below ends the test.
    if (edit) {
        // The edit goes whole: the root holds the ancestors and the instance.
        res = send_edit_config(server_cb, session_cb, nullptr, edit, TRUE, session_cb->session_vars.timeout,
                               OP_DEFOP_MERGE);
    }
    if (res != NO_ERR) {
        return end_test(session_cb, res);
    }
    // Tells the reply step that the next reply answers an edit and that a save is due.
    block->state = AUTOTEST_EDIT_SENT;
    return NO_ERR;
}

// Moves the test on by one reply. With iterations 2 the path is edit 1, save, edit 2, save,
// finish. After an edit's reply a save is tried; after a save's reply the edit count decides
// between another edit and the end.
status_t autotest_reply_step(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply,
                             boolean error) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    autotest_cb_t *block = block_of(session_cb);
    // A reply can still arrive after the test was cleared. There is nothing to continue then, so
    // the session just returns to normal mode.
    if (!block || block->state == AUTOTEST_IDLE) {
        session_cb->command_mode = CMD_MODE_NORMAL;
        return NO_ERR;
    }
    if (error) {
        if (reply && log_get_debug_level() > LOG_DEBUG_WARN) {
            val_dump_value(reply, 0, LOG_DEBUG_INFO);
        }
        return end_test(session_cb, ERR_OPERATION_FAILED);
    }
    if (block->state == AUTOTEST_EDIT_SENT) {
        const status_t res = do_save_ex(server_cb, session_cb);
        if (res == NO_ERR) {
            block->state = AUTOTEST_SAVE_SENT;
            return NO_ERR;
        }
        // A skipped save sent no request, so no reply would come to move the test on. Control
        // falls through to the iteration check at once instead of waiting.
        if (res != INFO_OPERATION_SKIPPED) {
            return end_test(session_cb, res);
        }
    }
    if (block->edits_sent >= block->iterations) {
        const status_t res = finish_save_after_commit(server_cb, session_cb);
        clear_autotest_cb(session_cb);
        // The record outlives the clear, so block is still valid here.
        block->last_status = res;
        return res;
    }
    return yangapi_autotest(server_cb, session_cb);
}

// A session without a record just gets its normal command mode back. The counters and last_status
// are left alone; start_on resets them for the next test.
void clear_autotest_cb(session_cb_t *session_cb) {
    QMX_VOID_QUIET_IF_MISSING(!session_cb);
    session_cb->command_mode = CMD_MODE_NORMAL;
    if (autotest_cb_t *block = block_of(session_cb)) {
        free_target(block);
        block->state = AUTOTEST_IDLE;
    }
}

// The caller owns the returned root. The stored target tree serves as a template and is the same
// after the call as before it.
val_value_t *autotest_make_edit(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *obj,
                                status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    autotest_cb_t *block = block_of(session_cb);
    if (!server_cb || !block || !block->target_tree || !obj) {
        *res = ERR_INT_NULL_PTR;
        return nullptr;
    }
    val_value_t *root = val_new_config_root();
    if (!root) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_value_t *parent = root;
    // When the path names a top-level node there are no ancestors to copy, and the instance goes
    // straight under the root.
    if (block->target_node != block->target_tree) {
        val_value_t *ancestors = clone_without_target(block);
        if (!ancestors) {
            val_free_value(root);
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
        // From here the root owns the copied ancestors, so freeing the root on a later failure
        // releases them as well.
        val_add_child(ancestors, root);
        parent = instance_parent(ancestors);
    }
    *res = autotest_fill_checked(server_cb, session_cb, obj, parent);
    if (*res != NO_ERR) {
        val_free_value(root);
        return nullptr;
    }
    return root;
}

// Adds a check of server_cb before the fill; generating the values does not use it.
status_t autotest_fill_checked(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *obj,
                               val_value_t *parent) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !obj || !parent, ERR_INT_NULL_PTR);
    return autotest_fill_object(session_cb, obj, parent);
}

// Turns one schema object into instance data and recurses through fill_children. A list or
// container is attached to parent only once it is completely filled, which is why parent never
// receives a partial one.
status_t autotest_fill_object(session_cb_t *session_cb, obj_template_t *obj, val_value_t *parent) {
    QMX_RET_IF_MISSING(!session_cb || !obj || !parent, ERR_INT_NULL_PTR);
    if (obj_is_leafy(obj)) {
        status_t res = NO_ERR;
        val_value_t *value = autotest_random_value(session_cb, obj, &res);
        if (value) {
            val_add_child(value, parent);
        }
        return res;
    }
    // In YANG a choice has no node of its own in the data. It is passed over along with its cases
    // and does not count as a failure.
    if (obj_is_choice(obj)) {
        return NO_ERR;
    }
    // Other kinds of object are logged and reported as success, so the remaining siblings are
    // still filled.
    if (!obj_is_list(obj) && !obj_is_container(obj)) {
        log_debug("\nautotest: Skipping %s %s:%s", C(obj_get_typestr(obj)), C(obj_get_mod_name(obj)),
                  C(obj_get_name(obj)));
        return NO_ERR;
    }
    val_value_t *node = new_node(obj);
    if (!node) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res =
        obj_is_list(obj) ? fill_list_entry(session_cb, obj, node) : fill_children(session_cb, obj, node);
    if (res != NO_ERR) {
        val_free_value(node);
        return res;
    }
    val_add_child(node, parent);
    return NO_ERR;
}

// Makes the value by formatting random text and letting val_set_simval convert it to the leaf's
// type. The caller owns the result.
val_value_t *autotest_random_value(session_cb_t *session_cb, obj_template_t *obj, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    autotest_cb_t *block = block_of(session_cb);
    if (!block || !obj || !obj_is_leafy(obj)) {
        *res = ERR_INT_NULL_PTR;
        return nullptr;
    }
    // Incremented for keys and plain leafs alike, so values made within the same second are seeded
    // differently.
    const uint32_t n = ++block->values_generated;
    const xmlChar *name = obj_get_name(obj);
    // With a clock reading of 1000 and a name starting with 'a' (97), value 1 is seeded with 1000
    // + 6208 = 7208 and value 2 with 8208. The product is computed in 64 bits and then cut to
    // unsigned. This reseeds the generator of the whole process.
    std::srand(static_cast<unsigned>(n * static_cast<uint64_t>(std::time(nullptr)) + 64u * name[0]));
    const auto r = static_cast<uint32_t>(std::rand());
    typ_def_t *typdef = obj_get_typdef(obj);
    // The longest text formatted into it has 20 characters, a decimal64 with 18 fraction digits
    // such as 0.000000004294967295.
    char buf[48];
    const char *text = nullptr;
    *res = random_text(typdef, obj_get_basetype(obj), r, buf, sizeof buf, &text);
    if (*res != NO_ERR) {
        return nullptr;
    }
    val_value_t *value = val_new_value();
    if (!value) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(value, obj);
    *res = val_set_simval(value, typdef, obj_get_nsid(obj), name, to_xml(text));
    if (*res != NO_ERR) {
        val_free_value(value);
        return nullptr;
    }
    return value;
}

void install_autotest_hooks(void) {
    // Static, because the address is handed over and must stay valid after this function returns.
    static constexpr session_autotest_hooks_t hooks = {autotest_reply_step, clear_autotest_cb, release_block};
    set_session_autotest_hooks(&hooks);
}
