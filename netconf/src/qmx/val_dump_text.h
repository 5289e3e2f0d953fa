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
    // The output's print and its file write into one text: a leaf's name and content can be
    // handed over as one piece, numbers included.
    bool one_text;
};

// The save form goes to a file that is read back (dump mode 3 or an output record): it
// carries the real password text there.
bool save_to_file(const dump_t &d);

// The content of a simple value (or of a value with a variable expression or a wildcard)
// after its name.
void print_content(const dump_t &d, val_value_t *val, int32_t start, int32_t indent);

// The quote the string rule puts around text[0, len) of a string value that is neither a
// password nor a CLI text block's leaf, outside the save form: 0 for none.
char plain_quote(const dump_t &d, const xmlChar *text, size_t len);

// The content print_content writes for a simple value of a common type (text, enumeration,
// boolean, empty, number, identity), written into buf[0, room) without a NUL; its length,
// or 0 when the value takes print_content's path (another type, a text too long for room).
size_t leaf_text(const dump_t &d, const val_value_t *val, char *buf, size_t room);

}  // namespace val_dump_text
