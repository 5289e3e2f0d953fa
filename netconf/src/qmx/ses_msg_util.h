#pragma once
// Temporary chunks and the utilities that copy, join, free and dump message buffers.

#include <cstdint>

#include "dlq.h"
#include "log.h"
#include "procdefs.h"
#include "ses.h"
#include "ses_msg.h"
#include "status.h"

// Temporary chunks: the record takes the data (freed with it); NULL when out of memory.
ses_msg_tempchunk_t *ses_msg_new_tempchunk(xmlChar *data, uint32_t len);
void ses_msg_free_tempchunk(ses_msg_tempchunk_t *chunk);
void ses_msg_free_tempchunkQ(dlq_hdr_t *chunkQ);
uint64_t ses_msg_size_tempchunkQ(const dlq_hdr_t *chunkQ);
// Copies the chunks in order into the message's buffers, taking more from the session and
// freeing those left over; the chunks are freed. 233 for a missing argument, 274 when the
// message has no buffer or the queue is empty.
status_t ses_msg_fill_from_tempchunks(ses_scb_t *scb, ses_msg_t *msg, dlq_hdr_t *chunkQ);
// A new message on the session's message queue holding a copy of the bytes; 258 for 0.
status_t ses_msg_new_msg_from_buffer(ses_scb_t *scb, const xmlChar *bytes, uint64_t len);
// The message's bytes in one piece: its buffer's own data when it has one buffer (*alloc
// stays NULL), else a NUL-terminated joined copy also stored in *alloc for the caller to
// free. NULL without buffers or memory.
const xmlChar *ses_msg_get_onebuff(const ses_msg_t *msg, xmlChar **alloc, uint64_t *len);
// The message's bytes as one NUL-terminated counted copy for the caller to free
// (qmx_mem_free); NULL without buffers or memory.
xmlChar *ses_msg_dup_text(const ses_msg_t *msg);

ses_msg_buff_t *ses_msg_first_outbuff(const ses_scb_t *scb);
ses_msg_buff_t *ses_msg_next_outbuff(const ses_msg_buff_t *buff);
uint64_t ses_msg_buff_size(const ses_msg_buff_t *buff);
// Copies the unsent bytes into text (NUL-terminated) when there are some and at most size;
// the count copied, else 0.
uint64_t ses_msg_copy_buff(const ses_msg_buff_t *buff, xmlChar *text, uint64_t size);
// Releases the queued output buffers and the current one.
void ses_msg_clean_outbuffs(ses_scb_t *scb);
// The unsent bytes of the queued output buffers in one allocated NUL-terminated text, the
// buffers released; NULL and 0 when there is nothing (or no memory).
xmlChar *ses_msg_convert_outbuffs(ses_scb_t *scb, uint64_t *len);
void ses_msg_clean_msgQ(ses_scb_t *scb);
boolean ses_msg_is_binary(const ses_msg_t *msg);
boolean ses_msg_is_json(const ses_msg_t *msg);
// Logs the message's bytes at the level, under the heading when one is given.
void ses_msg_dump(log_debug_t level, const ses_msg_t *msg, const xmlChar *heading);
// Logs the unsent bytes of a buffer.
void trace_buff(const ses_msg_buff_t *buff);
