// Fuzz target: list values read from text (leaf-lists of a peer's data, bits words, string
// lists from parameters), as strings and as raw words of a bits list.
//
// Input: the list text.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "qmx_list.h"
#include "qmx_mem.h"

namespace {

using tesk_fuzz::view_of;
using tesk_fuzz::xml_of;

std::set<std::string> members_of(const qmx_list_t *list) {
    std::set<std::string> seen;
    for (qmx_lmem_t *m = qmx_first_lmem(list); m; m = qmx_next_lmem(m)) {
        std::string word(view_of(qmx_lmem_get_string(m)));
        FUZZ_CHECK(seen.insert(word).second, "a word is a member once");
        FUZZ_CHECK(qmx_string_in_list(xml_of(word), list) || list->btyp != QMX_BT_STRING,
                   "every member is found in its list");
    }
    return seen;
}

// Reading, printing and reading again gives the same members in the same order.
void read_list(const std::string &text, qmx_btype_t btyp) {
    const int64_t before = tesk_fuzz::counted_in_use();
    qmx_list_t list;
    qmx_init_list(&list, btyp);
    FUZZ_CHECK(qmx_set_list(btyp, xml_of(text), &list) == NO_ERR, "any text reads as a list");
    const std::set<std::string> members = members_of(&list);
    FUZZ_CHECK(members.size() == qmx_list_cnt(&list), "the count is the number of members");

    xmlChar *printed = qmx_list_to_string(&list);
    FUZZ_CHECK(printed != nullptr, "a list prints");
    FUZZ_CHECK(view_of(printed).size() == qmx_list_linelen(&list), "the line length is the printed length");
    qmx_list_t again;
    qmx_init_list(&again, btyp);
    FUZZ_CHECK(qmx_set_list(btyp, printed, &again) == NO_ERR, "a printed list reads back");
    FUZZ_CHECK(qmx_list_cnt(&again) == qmx_list_cnt(&list) && qmx_compare_lists(&list, &again) == 0,
               "a printed list reads back as the same list");
    qmx_mem_free(printed);
    qmx_clean_list(&again);
    qmx_clean_list(&list);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = tesk_fuzz::text_of(data, size);
    read_list(text, QMX_BT_STRING);
    read_list(text, QMX_BT_BITS);
    return 0;
}
