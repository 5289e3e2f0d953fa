#pragma once
// Comparison of XPath results for `=`, `!=`, `<`, `>`, `<=` and `>=`. In evaluation mode
// the XPath 1.0 rules apply (relational operators compare numbers; NaN is unequal to
// everything, itself included); in schema mode nothing is compared and the operand types
// are checked against each other instead, with warnings.

#include <cstdint>

#include "procdefs.h"
#include "status.h"
#include "xpath.h"
#include "xpath1_res.h"

// Operator codes.
inline constexpr uint32_t XP_EXOP_EQUAL = 3;
inline constexpr uint32_t XP_EXOP_NOTEQUAL = 4;
inline constexpr uint32_t XP_EXOP_LT = 5;
inline constexpr uint32_t XP_EXOP_GT = 6;
inline constexpr uint32_t XP_EXOP_LEQUAL = 7;
inline constexpr uint32_t XP_EXOP_GEQUAL = 8;

// The comparison's answer; the status is set only when a conversion or an internal check
// fails, and then the answer means nothing.
boolean xpath1_cmp_results(xpath_pcb_t *pcb, xpath_result_t *val1, xpath_result_t *val2, uint32_t exop,
                           status_t *res);
// A three-way comparison value read under an operator; an unknown operator answers true.
boolean convert_compare_result(int32_t cmpresult, uint32_t exop);
boolean compare_booleans(boolean bool1, boolean bool2, uint32_t exop);
// XPath 1.0 number comparison: every operator but `!=` is false when either side is NaN.
boolean xpath1_compare_doubles(double d1, double d2, uint32_t exop);

// `=` of a result with a string, a number or another result; true outside evaluation mode.
boolean xpath1_compare_result_to_string(xpath_pcb_t *pcb, xpath_result_t *result, const xmlChar *strval,
                                        status_t *res);
boolean xpath1_compare_result_to_number(xpath_pcb_t *pcb, xpath_result_t *result, const qmx_num_t *num,
                                        status_t *res);
boolean xpath1_compare_results_eq(xpath_pcb_t *pcb, xpath_result_t *result1, xpath_result_t *result2,
                                  status_t *res);
