#pragma once
// The error-message dictionary: numbered messages grouped under short names (at most 7
// characters), filled from the start-up parameters. Numbers are unique within one name,
// and the dictionary owns the records it accepted.

#include <cstdint>

#include "procdefs.h"
#include "qmx_errinfo.h"
#include "status.h"

// Longest name of a group.
inline constexpr uint32_t ERRMSG_DICT_NAME_MAX = 7;

void errmsg_dict_init(void);
void free_errmsg_dict(void);
// 0 when the record was taken; 224 (duplicate number, the caller keeps the record), 3 for a
// name that is too long or no memory, 274 when the tree node cannot be made.
status_t new_errmsg_dict(const xmlChar *name, qmx_errmsg_t *errmsg);
qmx_errmsg_t *find_errmsg_dict(const xmlChar *name, uint32_t errnum);
