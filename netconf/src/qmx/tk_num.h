#pragma once
// The number a chain's current token stands for. Number tokens keep the form they were
// written in (hexadecimal, real, decimal with a leading zero read as octal for integers);
// any other token is read as text by the number parser.

#include <cstdint>

#include "qmx_num.h"

struct tk_chain_t;

// ERR_OPERATION_FAILED when the chain has no current token with a value; the number
// parser's status otherwise. decimal64 goes through qmx_convert_tkdec64 only.
status_t qmx_convert_tknum(const tk_chain_t *tkc, qmx_btype_t btyp, qmx_num_t *val);
status_t qmx_convert_tkdec64(const tk_chain_t *tkc, uint8_t digits, qmx_num_t *val);
