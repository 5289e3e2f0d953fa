/*
 * Sends content kept outside the tree to the session, and picks the node a writer outputs in place
 * of a given one. The choice filters first, by node test and then by access check, and only
 * afterwards fetches a virtual value or converts a leafref, so a node left out costs no fetch.
 * Callers need both the status and the ownership flag to handle the result.
 */
#include "val_output.h"

#include <cstdio>

#include "log.h"
#include "obj_pred.h"
#include "ses.h"
#include "val.h"
#include "val_set.h"
#include "xml_msg.h"

namespace {

// Skips "<?" ... "?>" at the start of the file and one line end after it; anything else
// is put back so the copy starts at the file's first byte.
void skip_xml_declaration(FILE *fp) {
    int c1 = std::fgetc(fp);
    int c2 = c1 == '<' ? std::fgetc(fp) : EOF;
    if (c1 != '<' || c2 != '?') {
        // Two characters may have been read by now, and ungetc guarantees room for only one, so
        // the file is rewound.
        std::rewind(fp);
        return;
    }
    // Starting at 0 keeps the opening question mark from pairing with a '>' right after it. A
    // declaration that never closes uses up the file, and nothing is copied.
    int prev = 0;
    for (int ch = std::fgetc(fp); ch != EOF; prev = ch, ch = std::fgetc(fp)) {
        if (prev == '?' && ch == '>') {
            break;
        }
    }
    int ch = std::fgetc(fp);
    if (ch == '\r') {
        ch = std::fgetc(fp);
    }
    if (ch != '\n' && ch != EOF) {
        std::ungetc(ch, fp);
    }
}

// The message's read-access check of a datastore node, with the retrieval block installed
// for the call.
bool access_denied(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, getcb_get2_t *get2cb) {
    if (!msg || !msg->acmfn || !val->obj || !obj_is_data_db(val->obj)) {
        return false;
    }
    getcb_get2_t *saved = msg->cur_get2cb;
    msg->cur_get2cb = get2cb;
    const boolean ok = msg->acmfn(msg, scb ? scb->username : nullptr, val);
    // Restoring the earlier block keeps this call's block from reaching later checks on the same
    // message.
    msg->cur_get2cb = saved;
    return !ok;
}

}  // namespace

void val_write_extern(ses_scb_t *scb, const val_value_t *val) {
    QMX_VOID_IF_MISSING(!scb || !val || val->btyp != QMX_BT_EXTERN || !val->v.fname);
    const char *path = to_char(val->v.fname);
    if (val_xflags(val) & VAL_XFL_RAW_FILE) {
        ses_put_extern_bin(scb, path);
        return;
    }
    FILE *fp = std::fopen(path, "r");
    if (!fp) {
        log_error("\nError: open extern var file '%s' failed", path);
        return;
    }
    skip_xml_declaration(fp);
    for (int ch = std::fgetc(fp); ch != EOF; ch = std::fgetc(fp)) {
        ses_put_char(scb, static_cast<unsigned char>(ch));
    }
    std::fclose(fp);
}

void val_write_intern(ses_scb_t *scb, const val_value_t *val) {
    QMX_VOID_IF_MISSING(!scb || !val || val->btyp != QMX_BT_INTERN);
    if (val->v.intbuff) {
        ses_put_str(scb, val->v.intbuff);
    }
}

val_value_t *val_get_value_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, val_nodetest_fn_t testfn,
                              boolean acmcheck, boolean *malloced, status_t *res, getcb_get2_t *get2cb) {
    QMX_RET_IF_MISSING(!msg || !val || !malloced || !res, nullptr);
    *malloced = false;
    *res = NO_ERR;
    // The root returns ahead of the node test and the access check, so neither can leave it out.
    if (val->obj && obj_is_root(val->obj)) {
        return val;
    }
    if ((testfn && !testfn(msg, msg->withdef, val)) || (acmcheck && access_denied(scb, msg, val, get2cb))) {
        *res = INFO_OPERATION_SKIPPED;
        return nullptr;
    }
    if (val_is_virtual(val)) {
        // *malloced stays false for a fetched value, so the caller must not free it.
        val_value_t *fetched = val_get_virtual_value(scb, val, res);
        return *res == NO_ERR ? fetched : nullptr;
    }
    if (val->btyp == QMX_BT_LEAFREF) {
        // If no typed copy can be made, the leafref node itself is returned with NO_ERR.
        if (val_value_t *copy = val_convert_leafref(val)) {
            *malloced = true;
            val_move_fields_for_xml(val, copy, !msg->acmfn);
            return copy;
        }
    }
    return val;
}

val_value_t *val_get_value(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, val_nodetest_fn_t testfn,
                           boolean acmcheck, boolean *malloced, status_t *res) {
    return val_get_value_ex(scb, msg, val, testfn, acmcheck, malloced, res, nullptr);
}
