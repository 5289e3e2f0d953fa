#pragma once
// Small records and conversions shared by the value tree, the encoders, the manager and
// the client engine: enumeration, bit and binary values, the retrieval filter pointer,
// transaction-id text, encoding and YANG-version names, the output format a file name
// asks for, the library's PID file and its build number.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct getcb_get2_t;

// Enumeration value held in a value or a parameter.
struct qmx_enum_t {
    const xmlChar *name;  // not owned
    xmlChar *dname;       // owned private copy, or NULL
    int32_t val;
};

// Bit value.
struct qmx_bit_t {
    const xmlChar *name;  // not owned
    xmlChar *dname;       // owned private copy, or NULL
    uint32_t pos;
};

// Binary value.
struct qmx_binary_t {
    unsigned char *ustr;  // owned
    uint32_t ustrlen;     // bytes of data
    uint32_t ubufflen;    // size of the buffer
};

// One node of a retrieval filter.
struct qmx_filptr_t {
    dlq_hdr_t qhdr;
    getcb_get2_t *get2cb;    // owned
    dlq_hdr_t get2_lookupQ;  // getcb_get2_lookup_t, owned
    dlq_hdr_t get2_matchQ;   // getcb_get2_lookup_t, owned
    dlq_hdr_t get2_selectQ;  // getcb_get2_lookup_t, owned
    dlq_hdr_t childQ;        // qmx_filptr_t, owned
};

// Message encodings.
enum qmx_msg_encoding_t : uint32_t {
    QMX_MSG_ENC_NONE = 0,
    QMX_MSG_ENC_XML = 1,
    QMX_MSG_ENC_JSON = 2,
    QMX_MSG_ENC_CBOR = 3,
};

// Output formats chosen by a file's extension.
enum qmx_result_format_t : uint32_t {
    QMX_RF_NONE = 0,
    QMX_RF_TEXT = 1,
    QMX_RF_XML = 2,
    QMX_RF_JSON = 3,
};

// The build number written by qmx_get_build_number.
inline constexpr uint32_t QMX_BUILD_NUMBER = 67779;

void qmx_init_enum(qmx_enum_t *enu);
void qmx_clean_enum(qmx_enum_t *enu);
// name is kept as given (not copied).
status_t qmx_set_enum(const xmlChar *name, int32_t val, qmx_enum_t *enu);
int32_t qmx_compare_enums(const qmx_enum_t *enu1, const qmx_enum_t *enu2);

void qmx_init_bit(qmx_bit_t *bit);
void qmx_clean_bit(qmx_bit_t *bit);
// -1, 0 or 1 by bit position.
int32_t qmx_compare_bits(const qmx_bit_t *bitone, const qmx_bit_t *bittwo);

qmx_binary_t *qmx_new_binary(void);
void qmx_init_binary(qmx_binary_t *binary);
void qmx_clean_binary(qmx_binary_t *binary);
void qmx_free_binary(qmx_binary_t *binary);

qmx_filptr_t *qmx_new_filptr(void);
// Frees the child filter pointers, the control block and the lookup queues, then the record.
void free_filptr(qmx_filptr_t *filptr);

// Decimal text to a transaction id: 241 for an empty text, 288 above the 64-bit range.
status_t qmx_str2txid(const xmlChar *txidstr, uint64_t *txid);
// Decimal text of a transaction id as a new counted string.
status_t qmx_txid2str(uint64_t txid, xmlChar **txidstr);

const xmlChar *qmx_cvt_encoding_enum(qmx_msg_encoding_t enc);
const xmlChar *qmx_cvt_encoding_yang_enum(qmx_msg_encoding_t enc);
qmx_msg_encoding_t qmx_cvt_encoding_str(const xmlChar *str);
qmx_msg_encoding_t qmx_cvt_encoding_yang_str(const xmlChar *str);
// "1", "1.1" or "none" for the langver of a module (0 none, 1 YANG 1.0, 2 YANG 1.1).
const xmlChar *qmx_get_yang_version_str(int32_t langver);

qmx_result_format_t qmx_get_file_result_format(const xmlChar *filespec);

// Lower-case hexadecimal build number; 106 when it does not fit with its terminator.
status_t qmx_get_build_number(char *buffer, uint32_t bufflen);

struct obj_template_t;
// True for one of the library's generic objects (set on them at start-up); FALSE for none.
boolean qmx_obj_is_generic(const obj_template_t *obj);
