// Value records, encodings, result formats, the PID file and the build number.

#include "qmx_valrec.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "getcb.h"
#include "log.h"
#include "obj.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "typ_base.h"
#include "xml_util.h"

namespace {

// Takes the pointer by reference, so the owner's field is cleared together with the memory and
// cannot be left dangling.
void free_text(xmlChar *&text) {
    qmx_mem_free(text);
    text = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- enums and bits

void qmx_init_enum(qmx_enum_t *enu) {
    // Overwrites the record without freeing dname, so it is meant for fresh storage; a record
    // already in use goes through qmx_clean_enum.
    QMX_VOID_IF_MISSING(!enu);
    *enu = qmx_enum_t{};
}

void qmx_clean_enum(qmx_enum_t *enu) {
    QMX_VOID_QUIET_IF_MISSING(!enu);
    // The name belongs to someone else and is just dropped; dname is the part this record has to
    // release.
    enu->name = nullptr;
    free_text(enu->dname);
    enu->val = 0;
}

status_t qmx_set_enum(const xmlChar *name, int32_t val, qmx_enum_t *enu) {
    QMX_RET_IF_MISSING(!name || !enu, ERR_MISSING_PARAMETER);
    // The private copy belonged to the previous name. It is released before the new name is
    // stored, so name must not point into it.
    free_text(enu->dname);
    // Only the pointer is kept, so the text has to outlive the record or its next change.
    enu->name = name;
    enu->val = val;
    return NO_ERR;
}

int32_t qmx_compare_enums(const qmx_enum_t *enu1, const qmx_enum_t *enu2) {
    QMX_RET_IF_MISSING(!enu1 || !enu2 || !enu1->name || !enu2->name, 0);
    // Compares names and ignores val: two enums with the same name but different numbers count as
    // equal.
    return xml_strcmp(enu1->name, enu2->name);
}

void qmx_init_bit(qmx_bit_t *bit) {
    QMX_VOID_IF_MISSING(!bit);
    *bit = qmx_bit_t{};
}

void qmx_clean_bit(qmx_bit_t *bit) {
    QMX_VOID_QUIET_IF_MISSING(!bit);
    // Has to come before the reset, which would wipe the only pointer to the owned copy.
    free_text(bit->dname);
    *bit = qmx_bit_t{};
}

int32_t qmx_compare_bits(const qmx_bit_t *bitone, const qmx_bit_t *bittwo) {
    QMX_RET_IF_MISSING(!bitone || !bittwo, 0);
    // Compared rather than subtracted, because the difference of two unsigned positions would wrap
    // for a smaller first one.
    if (bitone->pos < bittwo->pos) {
        return -1;
    }
    return bitone->pos > bittwo->pos ? 1 : 0;
}

// ---------------------------------------------------------------- binary

qmx_binary_t *qmx_new_binary(void) {
    // A zeroed record is already a valid empty value, with no data and both lengths 0, so
    // qmx_init_binary is not needed after it. Release it with qmx_free_binary.
    return static_cast<qmx_binary_t *>(qmx_mem_zalloc(sizeof(qmx_binary_t)));
}

void qmx_init_binary(qmx_binary_t *binary) {
    QMX_VOID_IF_MISSING(!binary);
    *binary = qmx_binary_t{};
}

void qmx_clean_binary(qmx_binary_t *binary) {
    QMX_VOID_QUIET_IF_MISSING(!binary);
    // Frees the data but not the record, which is empty and reusable afterwards; this also suits a
    // record embedded in another structure.
    qmx_mem_free(binary->ustr);
    *binary = qmx_binary_t{};
}

void qmx_free_binary(qmx_binary_t *binary) {
    QMX_VOID_QUIET_IF_MISSING(!binary);
    qmx_clean_binary(binary);
    qmx_mem_free(binary);
}

// ---------------------------------------------------------------- filter pointers

qmx_filptr_t *qmx_new_filptr(void) {
    auto *filptr = static_cast<qmx_filptr_t *>(qmx_mem_zalloc(sizeof(qmx_filptr_t)));
    if (!filptr) {
        return nullptr;
    }
    // Zeroed memory will do for get2cb but is not a set-up queue. All four are created here
    // because free_filptr works on each of them without asking whether it was used.
    for (dlq_hdr_t *que :
         {&filptr->get2_lookupQ, &filptr->get2_matchQ, &filptr->get2_selectQ, &filptr->childQ}) {
        dlq_createSQue(que);
    }
    return filptr;
}

void free_filptr(qmx_filptr_t *filptr) {
    QMX_VOID_QUIET_IF_MISSING(!filptr);
    // Each child is unlinked before it is freed, and the recursion goes as deep as the filter
    // tree. The record itself is not taken out of its parent's childQ, so a caller freeing a
    // linked node removes it first.
    while (auto *child = dlq_dequeRec<qmx_filptr_t>(&filptr->childQ)) {
        free_filptr(child);
    }
    getcb_free_get2cb(filptr->get2cb);
    // The lookup, match and select queues hold the same record type, so one cleanup function
    // serves all three.
    getcb_clean_get2_lookupQ(&filptr->get2_lookupQ);
    getcb_clean_get2_lookupQ(&filptr->get2_matchQ);
    getcb_clean_get2_lookupQ(&filptr->get2_selectQ);
    qmx_mem_free(filptr);
}

// ---------------------------------------------------------------- transaction ids

status_t qmx_str2txid(const xmlChar *txidstr, uint64_t *txid) {
    QMX_RET_QUIET_IF_MISSING(!txidstr || !txid, ERR_MISSING_PARAMETER);
    if (!*txidstr) {
        return ERR_INVALID_NUMBER;
    }
    qmx_num_t num;
    qmx_init_num(&num);
    status_t res = qmx_convert_num(txidstr, QMX_NF_DEC, QMX_BT_UINT64, &num);
    // *txid is written on success alone, so the caller's earlier value survives a bad text.
    if (res == NO_ERR) {
        *txid = num.ul;
    }
    return res;
}

status_t qmx_txid2str(uint64_t txid, xmlChar **txidstr) {
    QMX_RET_QUIET_IF_MISSING(!txidstr, ERR_MISSING_PARAMETER);
    char buf[QMX_NUM_MAX_STRLEN];
    // PRIu64 supplies the printf conversion that matches uint64_t on the platform. The decimal
    // text can be read back with qmx_str2txid.
    snprintf(buf, sizeof(buf), "%" PRIu64, txid);
    *txidstr = xml_strdup(to_xml(buf));
    return *txidstr ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// ---------------------------------------------------------------- encodings and versions

namespace {

struct encoding_name {
    qmx_msg_encoding_t enc;
    const char *name;
    const char *yang_name;
};

// The one table serves both directions, from number to text and back. A new encoding needs a row
// here, otherwise find_encoding reports an internal error for it.
constexpr encoding_name encoding_names[] = {
    {QMX_MSG_ENC_NONE, "none", "none"},
    {QMX_MSG_ENC_XML, "xml", "encode-xml"},
    {QMX_MSG_ENC_JSON, "json", "encode-json"},
    {QMX_MSG_ENC_CBOR, "cbor", "encode-cbor"},
};

const encoding_name *find_encoding(qmx_msg_encoding_t enc) {
    for (const auto &e : encoding_names) {
        if (e.enc == enc) {
            return &e;
        }
    }
    QMX_INTERNAL_ERROR();
    return nullptr;
}

}  // namespace

const xmlChar *qmx_cvt_encoding_enum(qmx_msg_encoding_t enc) {
    const encoding_name *e = find_encoding(enc);
    // An unknown encoding gives an empty string instead of NULL, so the result can be printed
    // without a test.
    return to_xml(e ? e->name : "");
}

const xmlChar *qmx_cvt_encoding_yang_enum(qmx_msg_encoding_t enc) {
    const encoding_name *e = find_encoding(enc);
    return to_xml(e ? e->yang_name : "");
}

qmx_msg_encoding_t qmx_cvt_encoding_str(const xmlChar *str) {
    if (str) {
        for (const auto &e : encoding_names) {
            if (xml_strcmp(str, to_xml(e.name)) == 0) {
                return e.enc;
            }
        }
    }
    // "none", an unknown word and NULL all end up as QMX_MSG_ENC_NONE, so a caller cannot tell
    // them apart by the result.
    return QMX_MSG_ENC_NONE;
}

qmx_msg_encoding_t qmx_cvt_encoding_yang_str(const xmlChar *str) {
    QMX_RET_QUIET_IF_MISSING(!str, QMX_MSG_ENC_NONE);
    // A second accepted spelling for CBOR, on input alone: qmx_cvt_encoding_yang_enum writes
    // "encode-cbor".
    if (xml_strcmp(str, to_xml("encode-yang-cbor")) == 0) {
        return QMX_MSG_ENC_CBOR;
    }
    for (const auto &e : encoding_names) {
        if (xml_strcmp(str, to_xml(e.yang_name)) == 0) {
            return e.enc;
        }
    }
    return QMX_MSG_ENC_NONE;
}

const xmlChar *qmx_get_yang_version_str(int32_t langver) {
    switch (langver) {
        // Zero is a legal "no version" and passes quietly; any other unknown number gives the same
        // text but is reported as an internal error.
        case 0:
            return to_xml("none");
        case QMX_YANG_VERSION10:
            return to_xml("1");
        case QMX_YANG_VERSION11:
            return to_xml("1.1");
        default:
            QMX_INTERNAL_ERROR();
            return to_xml("none");
    }
}

qmx_result_format_t qmx_get_file_result_format(const xmlChar *filespec) {
    QMX_RET_IF_MISSING(!filespec, QMX_RF_NONE);
    std::string_view name(to_char(filespec));
    // With four characters or fewer there is no room for a base name before ".xml"; "a.xml", with
    // five, is the shortest XML name.
    if (name.size() <= 4) {
        return QMX_RF_TEXT;
    }
    // The whole path is searched, not just its last part: "out.d/log" yields the extension
    // "d/log", which matches nothing and means text. A name whose only dot comes first, such as
    // ".json", counts as having no extension.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return QMX_RF_TEXT;
    }
    std::string_view ext = name.substr(dot + 1);
    if (ext == "xml") {
        return QMX_RF_XML;
    }
    // The match is exact and in lower case, so "a.XML" is written as text.
    return ext == "json" ? QMX_RF_JSON : QMX_RF_TEXT;
}

// ---------------------------------------------------------------- build number

status_t qmx_get_build_number(char *buffer, uint32_t bufflen) {
    QMX_RET_QUIET_IF_MISSING(!buffer, ERR_MISSING_PARAMETER);
    char text[16];
    const int len = snprintf(text, sizeof(text), "%x", QMX_BUILD_NUMBER);
    // snprintf's count leaves out the terminator, hence >=. The present number, 67779, prints as
    // "108c3", so bufflen must be at least 6; on failure the buffer is left untouched.
    if (len < 0 || static_cast<uint32_t>(len) >= bufflen) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    memcpy(buffer, text, static_cast<size_t>(len) + 1);
    return NO_ERR;
}

boolean qmx_obj_is_generic(const obj_template_t *obj) {
    return obj && (obj->flags_two & OBJ_FL2_GENERIC) != 0;
}
