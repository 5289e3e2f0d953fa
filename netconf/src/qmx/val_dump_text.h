#pragma once
// The printer's text of one simple value: quoting (the save form quotes everything, display
// quotes only text with blanks), password masking, lists, numbers, binary hex dumps and the
// content of extern and intern values.

#include <cstdint>

#include "procdefs.h"
#include "qmx_enums.h"
#include "val_dump_out.h"

struct val_value_t;

namespace val_dump_text {

// One printer call's settings.
struct dump_t {
    val_dump_out::out_t out;
    qmx_display_mode_t display;
    bool with_meta;
    bool configonly;
    bool save;
    bool resolve;
    bool show_defaults;
    bool stateonly;
};

// The save form goes to a file that is read back (dump mode 3 or an output record): it
// carries the real password text there.
bool save_to_file(const dump_t &d);

// The content of a simple value (or of a value with a variable expression or a wildcard)
// after its name.
void print_content(const dump_t &d, val_value_t *val, int32_t start, int32_t indent);

}  // namespace val_dump_text
