#pragma once
// The text forms of an instance-identifier value. Every reader brings its own: XML binds the
// prefixes of a value through the namespace declarations in scope at the element, JSON names
// modules (RFC 7951: the module on the first step and wherever the module changes), a text from
// a command line or a file uses module prefixes or names. A value keeps one form: every node
// name prefixed with its namespace's registered prefix, so that the XML writer can declare
// them and the JSON writer can map them to module names.

#include <libxml/xmlreader.h>

#include "procdefs.h"
#include "status.h"

// Which form a text is in, or is wanted in.
enum val_instid_form_t : uint8_t {
    VAL_INSTID_PLAIN = 0,  // module prefixes or names; an unprefixed step is in its parent's module
    VAL_INSTID_XML = 1,    // prefixes bound by the reader's declarations; every name prefixed
    VAL_INSTID_JSON = 2,   // module names, RFC 7951
};

// The text as the value keeps it (registered prefixes on every name), a new counted
// allocation in *out. reader resolves the prefixes of the XML form (null: the registered
// prefixes). 258 for a text that is no path of steps and predicates, or names without a
// prefix where the form needs one; 331 (undefined prefix) for a prefix or module that maps
// to no loaded namespace.
status_t val_instid_to_kept(const xmlChar *text, val_instid_form_t form, xmlTextReaderPtr reader,
                            xmlChar **out);

// A kept text in the JSON form (module names), a new counted allocation in *out.
status_t val_instid_to_json(const xmlChar *kept, xmlChar **out);
