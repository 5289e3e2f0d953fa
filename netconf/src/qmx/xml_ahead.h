#pragma once
// Read-ahead for large documents: a thread of its own runs libxml2's tokenizer over the
// document (an event source) and hands the event batches it fills over, so that the markup of
// a large document is parsed while the events read before are turned into nodes and values.
// Once started, only the read-ahead's thread touches the source until xml_ahead_stop; the
// reader's user takes the batches in document order and gives each back when done with it.

#include "status.h"
#include "xml_events.h"

struct xml_ahead_t;

// Starts the thread (null and *res set when it could not: the source is then read directly).
xml_ahead_t *xml_ahead_start(xml_evsrc_t *src, status_t *res);
// Stops and joins the thread and frees its batches; the source stays open.
void xml_ahead_stop(xml_ahead_t *ahead);
// Gives back done (null at first) and waits for the next filled batch. Its end tells when the
// document ended after it: no batch is to be asked for after that one.
xml_evbatch_t *xml_ahead_next(xml_ahead_t *ahead, xml_evbatch_t *done);
