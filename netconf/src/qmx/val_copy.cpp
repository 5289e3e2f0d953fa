/*
 * Copies value subtrees filtered by a node test, and overwrites one node with the content of
 * another or with a text. The copies differ only in their test and in whether they ask for edit
 * variables, and share one call to clone_test. Replacement is chosen by the source's type:
 * external file name, simple value or complex node. A text is wrapped in a temporary string node
 * and then takes the same path. Replacing may move content, so a caller must not count on the
 * source keeping its value.
 */
#include "val_copy.h"

#include "qmx_mem.h"
#include "typ_base.h"
#include "val_child.h"
#include "val_print.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"

namespace {

// Short printed forms are made on the stack.
constexpr uint32_t REPLACE_STACK_BUFF = 256;

val_value_t *named_copy(const val_value_t *val, val_test_fn_t testfn, boolean with_editvars, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    return clone_test(val, testfn, with_editvars, res);
}

}  // namespace

val_value_t *val_clone_config_data(const val_value_t *val, status_t *res) {
    return named_copy(val, val_is_config_data, false, res);
}

val_value_t *val_clone_config_newval(const val_value_t *val, status_t *res) {
    return named_copy(val, val_is_config_newval, true, res);
}

val_value_t *val_clone_config_newval_keys_only(const val_value_t *val, status_t *res) {
    return named_copy(val, val_is_config_newval_keys_only, true, res);
}

val_value_t *val_clone_config_save(const val_value_t *val, status_t *res) {
    return named_copy(val, val_is_config_save, false, res);
}

val_value_t *val_clone_config_false(const val_value_t *val, status_t *res) {
    return named_copy(val, val_is_config_false, false, res);
}

namespace {

// String-like types whose content is one text (an slist holds a list).
boolean holds_text(qmx_btype_t btyp) {
    return typ_is_string(btyp) && btyp != QMX_BT_SLIST;
}

status_t replace_extern(val_value_t *val, val_value_t *copy) {
    clean_value(copy, true);
    val_init_from_template(copy, val->obj);
    copy->btyp = QMX_BT_EXTERN;
    copy->v.fname = val->v.fname;
    // Ownership has passed to the target; clearing the pointer keeps the two nodes from sharing
    // one file name.
    val->v.fname = nullptr;
    return NO_ERR;
}

// Sets the target from the printed form of a non-string source.
status_t replace_printed(val_value_t *val, val_value_t *copy) {
    uint32_t len = 0;
    // This pass has no buffer and only measures the printed length.
    status_t res = val_sprintf_simval_xpath_ex(nullptr, val, false, 0, true, &len);
    if (res != NO_ERR) {
        return res;
    }
    xmlChar stackbuff[REPLACE_STACK_BUFF];
    xmlChar *buff = stackbuff;
    // The terminator needs one byte more than len: 255 characters still fit the 256-byte stack
    // buffer, while 256 take a heap buffer of 257.
    if (len >= REPLACE_STACK_BUFF) {
        buff = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
        if (!buff) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    res = val_sprintf_simval_xpath_ex(buff, val, false, 0, true, &len);
    typ_def_t *typdef = copy->typdef;
    if (res == NO_ERR && (copy->btyp == QMX_BT_ANY || copy->btyp == QMX_BT_ANYDATA)) {
        // An any-type target has no fixed type to parse the text with, so it adopts the source's
        // object and type definition.
        copy->obj = val->obj;
        typdef = val->typdef;
    } else if (res == NO_ERR && !typ_is_simple(copy->btyp)) {
        res = ERR_INVALID_VALUE;
    }
    if (res == NO_ERR && !typdef) {
        res = ERR_MISSING_PARAMETER;
    }
    if (res == NO_ERR) {
        const uint32_t namelen = copy->name ? xml_strlen(copy->name) : 0;
        res = val_set_simval_str(copy, typdef, copy->nsid, copy->name, namelen, buff);
    }
    // Errors after the allocation also pass through here, so a heap buffer is released on failure
    // too.
    if (buff != stackbuff) {
        qmx_mem_free(buff);
    }
    return res;
}

status_t replace_simple(val_value_t *val, val_value_t *copy) {
    status_t res = NO_ERR;
    // Text moves directly only if both sides hold one text; other pairs, such as a number into a
    // string, go through the printed form and the target's type.
    if (holds_text(val->btyp) && holds_text(copy->btyp)) {
        val_str_move(val, copy);
        copy->btyp = val->btyp;
    } else {
        res = replace_printed(val, copy);
    }
    copy->flags &= ~VAL_FL_DEFSET;
    // Edit variables are copied even when the replacement failed, but the first error is the one
    // returned.
    const status_t editres = val_copy_editvars(val, copy);
    return res != NO_ERR ? res : editres;
}

status_t replace_complex(val_value_t *val, val_value_t *copy) {
    clean_value(copy, true);
    val_init_from_template(copy, val->obj);
    val_child_move_children(val, copy);
    if (val->name) {
        val_set_name(copy, val->name, xml_strlen(val->name));
    }
    copy->nsid = val->nsid;
    // The default mark follows the source, and the target's old VAL_FL_WITHDEF is dropped.
    copy->flags = (copy->flags & ~(VAL_FL_DEFSET | VAL_FL_WITHDEF)) | (val->flags & VAL_FL_DEFSET);
    // The children, keys among them, were just replaced, so a list entry needs its index chain
    // built anew.
    if (copy->btyp == QMX_BT_LIST && copy->obj) {
        status_t res = val_gen_index_chain(copy->obj, copy);
        if (res != NO_ERR) {
            return res;
        }
    }
    return val_copy_editvars(val, copy);
}

}  // namespace

status_t val_replace(val_value_t *val, val_value_t *copy) {
    QMX_RET_QUIET_IF_MISSING(!val || !copy, ERR_MISSING_PARAMETER);
    if (val->btyp == QMX_BT_EXTERN) {
        return replace_extern(val, copy);
    }
    if (typ_is_simple(val->btyp)) {
        return replace_simple(val, copy);
    }
    return replace_complex(val, copy);
}

status_t val_replace_str(const xmlChar *str, uint32_t stringlen, val_value_t *copy) {
    QMX_RET_QUIET_IF_MISSING(!copy, ERR_MISSING_PARAMETER);
    val_value_t *temp = val_new_value();
    if (!temp) {
        return ERR_INT_MALLOC_FAILED;
    }
    temp->btyp = QMX_BT_STRING;
    temp->nsid = copy->nsid;
    temp->name = copy->name;
    // A null text gives an empty string, whatever stringlen says.
    temp->v.str = str ? xml_strndup(str, stringlen) : xml_strdup(to_xml(""));
    status_t res = temp->v.str ? val_replace(temp, copy) : ERR_INT_MALLOC_FAILED;
    val_free_value(temp);
    return res;
}
