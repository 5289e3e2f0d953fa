#pragma once
// One conversion from text to a simple value, by base type, that every reader calls: the XML
// and JSON readers, the text setter (command line, .conf files, defaults, engine commands).
// What differs between them is a small record of rules: how the text was encoded, how its
// prefixes resolve, which JSON token it came as, and whether a refused text stays in the
// value for the error report. A union picks its member here, by the same rules, and is
// checked once.

#include <libxml/xmlreader.h>

#include <cstdint>

#include "procdefs.h"
#include "status.h"
#include "typ.h"
#include "val.h"

struct ses_scb_t;

enum val_text_enc_t : uint8_t {
    VAL_TEXT_PLAIN = 0,  // command line, .conf files, defaults, engine commands
    VAL_TEXT_XML = 1,
    VAL_TEXT_JSON = 2,
};

// The JSON token a value came as (RFC 7951 6.1-6.9 say which type takes which).
enum val_text_json_t : uint8_t {
    VAL_JSON_STRING = 0,  // a double-quoted string
    VAL_JSON_NUMBER = 1,  // a bare number
    VAL_JSON_WORD = 2,    // true, false or null
};

struct val_text_rules_t {
    val_text_enc_t enc = VAL_TEXT_PLAIN;
    val_text_json_t json = VAL_JSON_STRING;  // JSON only
    ses_scb_t *scb = nullptr;                // the reading session, or null
    xmlTextReaderPtr reader = nullptr;       // XML: the prefixes in scope at the element
    xmlns_id_t contentnsid = 0;              // XML: the namespace of the text's own prefix
    bool keep_refused = false;               // text-holding types keep a refused text
    xmlChar **handover = nullptr;            // a heap copy of the text a string may take over
    bool name_is_true = false;               // plain boolean: the node's own name reads as true
    bool quiet = false;                      // no error log lines (union members on trial)
};

// RFC 7951 6.1-6.9: the base types JSON writes bare (numbers of up to 32 bits, float64,
// booleans); every other simple value is a JSON string.
bool val_text_json_bare(qmx_btype_t btyp);

// Stores text (null: the empty text) in val as a value of typdef, whose base type val->btyp
// already is; val's content is empty. A union leaves the chosen member as val->typdef and its
// base type as val->btyp. The status of the type's checks; a refused value is left without
// content, except that with keep_refused the string family keeps the text. Strings refuse
// control characters other than tab, line feed and carriage return, and invalid UTF-8 (258).
status_t val_text_set(val_value_t *val, typ_def_t *typdef, const xmlChar *text,
                      const val_text_rules_t &rules);
