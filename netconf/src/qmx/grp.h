#pragma once
// Groupings: the definitions `uses` statements expand, with the typedefs, nested
// groupings, data definitions and extension usages they hold.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"

struct grp_index_t;
struct obj_template_t;

// One `grouping` statement.
struct grp_template_t {
    dlq_hdr_t qhdr;
    xmlChar *name;
    xmlChar *descr;
    xmlChar *ref;
    qmx_error_t tkerr;          // the module pointer is the defining module
    obj_template_t *parent;     // object a nested grouping is defined in; NULL at module level
    grp_template_t *parentgrp;  // grouping this one is defined in directly; NULL otherwise
    uint16_t nsid;              // of the defining module, set when the module is registered
    boolean used;               // a uses refers to it
    boolean istop;              // in the module's top-level grouping queue
    boolean copying;            // its nodes are being copied where a uses stands
    int32_t status;             // YANG status, 1 current
    dlq_hdr_t typedefQ;         // typ_template_t
    dlq_hdr_t groupingQ;        // grp_template_t
    grp_index_t *grpindex;      // names of groupingQ, kept by the grouping reader; NULL: scan the queue
    dlq_hdr_t datadefQ;         // obj_template_t
    dlq_hdr_t appinfoQ;         // qmx_appinfo_t
};

grp_template_t *grp_new_template(void);
void grp_free_template(grp_template_t *grp);
void grp_clean_groupingQ(dlq_hdr_t *que);

// Whether the grouping or any grouping nested in it defines a typedef.
boolean grp_has_typedefs(const grp_template_t *grp);
// The grouping whose definitions this one sees next: the grouping it is written in, else the
// defining grouping of the object it is written in; NULL at the top.
grp_template_t *grp_get_enclosing(const grp_template_t *grp);
// The defining module's name; for a submodule, the name of the module it belongs to.
const xmlChar *grp_get_mod_name(const grp_template_t *grp);
