/*
 * Keeps the state of running scripts: a stack of levels, the open if and while blocks of each
 * level, and the variable queues. runstack_get_source tells where the next line comes from,
 * runstack_get_cmd or runstack_get_loop_cmd reads it, and new_line_entry must see it before it is
 * handled, so that an open loop has stored it. The block handlers maintain cond_state, which tells
 * whether the current lines are active. When a while block ends, the source switches to its stored
 * lines until the loop finishes. A null context stands for the default one.
 */
#include "runstack.h"

#include <cstring>

#include "log.h"
#include "qmx_mem.h"
#include "val.h"
#include "var.h"
#include "var_que.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

// Static storage: it is cleaned by runstack_clean_default_context and must not go to
// runstack_free_context, which frees the record itself.
runstack_context_t default_context;
boolean ready = false;
runstack_context_t *live_contexts = nullptr;

using qmx_text::C;

void list_live(runstack_context_t *rcxt) {
    // The flag keeps a context from being linked twice, which would bend the list into a cycle.
    if (!rcxt->live) {
        rcxt->live = TRUE;
        rcxt->next_live = live_contexts;
        live_contexts = rcxt;
    }
}

void unlist_live(runstack_context_t *rcxt) {
    // Walks the links instead of the records, so removing the head needs no separate case.
    for (runstack_context_t **link = &live_contexts; *link; link = &(*link)->next_live) {
        if (*link == rcxt) {
            *link = rcxt->next_live;
            break;
        }
    }
    rcxt->live = FALSE;
    rcxt->next_live = nullptr;
}

runstack_context_t *context(runstack_context_t *rcxt) {
    if (rcxt) {
        return rcxt;
    }
    // Before runstack_init_default_context and after runstack_clean_default_context a null context
    // resolves to nothing, and each caller has to deal with that.
    return ready ? &default_context : nullptr;
}

runstack_entry_t *current_entry(runstack_context_t *cx) {
    // Level 0 is typed input and has no entry; the entry of the running script is the last one in
    // the queue.
    return cx->level > 0 ? dlq_lastRec<runstack_entry_t>(&cx->levelQ) : nullptr;
}

// The open blocks of the current level; NULL when a level has no entry.
dlq_hdr_t *block_queue(runstack_context_t *cx) {
    if (cx->level == 0) {
        return &cx->condcbQ;
    }
    runstack_entry_t *entry = current_entry(cx);
    return entry ? &entry->condcbQ : nullptr;
}

void free_line(runstack_line_t *line) {
    qmx_mem_free(line->line);
    qmx_mem_free(line);
}

void free_lines(dlq_hdr_t *lineQ) {
    while (runstack_line_t *line = dlq_dequeRec<runstack_line_t>(lineQ)) {
        free_line(line);
    }
}

void free_condcb(runstack_condcb_t *condcb) {
    // The line pointers and the collector of a loop are not freed here: they point into a line
    // queue or at another block. Only the parsed condition, the document root and the loop's own
    // line queue belong to it.
    if (condcb->cond_type == RUNSTACK_COND_LOOP) {
        xpath_free_pcb(condcb->loopcb.xpathpcb);
        val_free_value(condcb->loopcb.docroot);
        free_lines(&condcb->loopcb.lineQ);
    }
    qmx_mem_free(condcb);
}

void free_blocks(dlq_hdr_t *condcbQ) {
    // Inner loops point into the outermost one's lines: the innermost go first.
    while (auto *condcb = dlq_lastRec<runstack_condcb_t>(condcbQ)) {
        dlq_remove(&condcb->qhdr);
        free_condcb(condcb);
    }
}

runstack_condcb_t *new_condcb(runstack_condtype_t type) {
    auto *condcb = static_cast<runstack_condcb_t *>(qmx_mem_zalloc(sizeof(runstack_condcb_t)));
    if (condcb) {
        condcb->cond_type = type;
        dlq_createSQue(&condcb->loopcb.lineQ);
    }
    return condcb;
}

void free_entry(runstack_entry_t *entry) {
    if (entry->fp) {
        std::fclose(entry->fp);
    }
    qmx_mem_free(entry->source);
    qmx_mem_free(entry->buff);
    var_clean_varQ(&entry->parmQ);
    var_clean_varQ(&entry->varQ);
    free_blocks(&entry->condcbQ);
    qmx_mem_free(entry);
}

runstack_condcb_t *innermost_loop(dlq_hdr_t *condcbQ) {
    for (auto *condcb = condcbQ ? dlq_lastRec<runstack_condcb_t>(condcbQ) : nullptr; condcb;
         condcb = dlq_prevRec(condcb)) {
        if (condcb->cond_type == RUNSTACK_COND_LOOP) {
            return condcb;
        }
    }
    return nullptr;
}

runstack_condcb_t *outermost_loop(dlq_hdr_t *condcbQ) {
    for (auto *condcb = condcbQ ? dlq_firstRec<runstack_condcb_t>(condcbQ) : nullptr; condcb;
         condcb = dlq_nextRec(condcb)) {
        if (condcb->cond_type == RUNSTACK_COND_LOOP) {
            return condcb;
        }
    }
    return nullptr;
}

// The nearest enclosing loop that replays: a loop met during that replay reads its lines with
// that loop's cursor.
runstack_loopcb_t *replaying_outer(runstack_condcb_t *loop) {
    // Starts at the block before the given one, so a loop is not taken for its own outer loop.
    for (runstack_condcb_t *condcb = dlq_prevRec(loop); condcb; condcb = dlq_prevRec(condcb)) {
        if (condcb->cond_type == RUNSTACK_COND_LOOP && condcb->loopcb.loop_state == RUNSTACK_LOOP_LOOPING) {
            return &condcb->loopcb;
        }
    }
    return nullptr;
}

// After a block went: the innermost remaining block's condition, or true.
void reset_cond_state(runstack_context_t *cx) {
    dlq_hdr_t *condcbQ = block_queue(cx);
    const auto *condcb = condcbQ ? dlq_lastRec<runstack_condcb_t>(condcbQ) : nullptr;
    if (!condcb) {
        cx->cond_state = TRUE;
    } else if (condcb->cond_type == RUNSTACK_COND_IF) {
        cx->cond_state = condcb->ifcb.cur_cond;
    } else {
        cx->cond_state = condcb->loopcb.start_cond;
    }
}

// Where lines come from once the loops of the current level changed: while any of them
// replays, the loops give them (one that still collects reads with its replaying outer one).
void reset_source(runstack_context_t *cx) {
    dlq_hdr_t *condcbQ = block_queue(cx);
    for (auto *condcb = condcbQ ? dlq_firstRec<runstack_condcb_t>(condcbQ) : nullptr; condcb;
         condcb = dlq_nextRec(condcb)) {
        if (condcb->cond_type == RUNSTACK_COND_LOOP && condcb->loopcb.loop_state == RUNSTACK_LOOP_LOOPING) {
            cx->source = RUNSTACK_SRC_LOOP;
            return;
        }
    }
    // No loop of this level replays, so lines come from the script file, or from the user at level
    // 0.
    cx->source = cx->level > 0 ? RUNSTACK_SRC_SCRIPT : RUNSTACK_SRC_USER;
}

status_t eval_condition(runstack_loopcb_t *loopcb, boolean *result) {
    status_t res = NO_ERR;
    xpath_result_t *value =
        xpath1_eval_expr(loopcb->xpathpcb, loopcb->docroot, loopcb->docroot, TRUE, FALSE, &res);
    if (res == NO_ERR && value) {
        *result = xpath_cvt_boolean(value);
    } else if (res == NO_ERR) {
        res = ERR_INT_INVALID_VALUE;
    }
    xpath_free_result(value);
    return res;
}

// The loop ends: its block goes and the lines come from the level again.
xmlChar *leave_loop(runstack_context_t *cx, runstack_condcb_t *loop, status_t *res) {
    // The block has to be out of the queue before the resets below, because they derive the source
    // and the condition from the blocks that remain. An outermost loop takes its stored lines with
    // it, so line pointers handed out earlier are then gone.
    dlq_remove(&loop->qhdr);
    free_condcb(loop);
    *res = RUNSTACK_LOOP_FINISHED;
    reset_source(cx);
    reset_cond_state(cx);
    log_debug2("\nrunstack: loop cmd NULL");
    return nullptr;
}

boolean is_blank(const char *text) {
    for (; *text; ++text) {
        if (!xml_isspace(static_cast<xmlChar>(*text))) {
            return FALSE;
        }
    }
    return TRUE;
}

uint32_t count_triple_quotes(const char *text) {
    uint32_t count = 0;
    // Matches do not overlap: six quotes in a row count as two, four as one.
    for (const char *at = std::strstr(text, "\"\"\""); at; at = std::strstr(at + 3, "\"\"\"")) {
        ++count;
    }
    return count;
}

}  // namespace

runstack_context_t *runstack_new_context(void) {
    auto *rcxt = static_cast<runstack_context_t *>(qmx_mem_zalloc(sizeof(runstack_context_t)));
    if (rcxt) {
        runstack_init_context(rcxt);
        list_live(rcxt);
    }
    return rcxt;
}

void runstack_init_context(runstack_context_t *rcxt) {
    QMX_VOID_IF_MISSING(!rcxt);
    // The list link and flag are saved because a listed context can be initialized again, by
    // runstack_clean_context for example; zeroing them would cut the rest of the live list off.
    // Queue contents are not freed here, so a used context goes through the clean function.
    runstack_context_t *const next_live = rcxt->next_live;
    const boolean live = rcxt->live;
    *rcxt = runstack_context_t{};
    rcxt->next_live = next_live;
    rcxt->live = live;
    rcxt->cond_state = TRUE;
    rcxt->max_level = RUNSTACK_MAX_LEVEL;
    rcxt->source = RUNSTACK_SRC_USER;
    dlq_createSQue(&rcxt->levelQ);
    dlq_createSQue(&rcxt->globalQ);
    dlq_createSQue(&rcxt->localQ);
    dlq_createSQue(&rcxt->condcbQ);
}

void runstack_clean_context(runstack_context_t *rcxt) {
    QMX_VOID_QUIET_IF_MISSING(!rcxt);
    // Levels go from the top down. The session and group queues are not freed, as the context only
    // points to them, but the initialization below drops both pointers.
    while (auto *entry = dlq_lastRec<runstack_entry_t>(&rcxt->levelQ)) {
        dlq_remove(&entry->qhdr);
        free_entry(entry);
    }
    free_blocks(&rcxt->condcbQ);
    var_clean_varQ(&rcxt->globalQ);
    var_clean_varQ(&rcxt->localQ);
    runstack_init_context(rcxt);
}

void runstack_free_context(runstack_context_t *rcxt) {
    QMX_VOID_QUIET_IF_MISSING(!rcxt);
    runstack_clean_context(rcxt);
    unlist_live(rcxt);
    qmx_mem_free(rcxt);
}

void runstack_init_default_context(void) {
    if (!ready) {
        runstack_init_context(&default_context);
        list_live(&default_context);
        ready = true;
    }
}

// Leaves the default context unlisted and not ready, so it can be initialized afresh later.
void runstack_clean_default_context(void) {
    if (ready) {
        runstack_clean_context(&default_context);
        unlist_live(&default_context);
        ready = false;
    }
}

boolean runstack_is_initialized(void) {
    return ready;
}

runstack_context_t *runstack_get_default_context(void) {
    return context(nullptr);
}

// ---- levels

status_t new_stack_entry(runstack_context_t *rcxt, const xmlChar *name, FILE *fp) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx, ERR_INT_NULL_PTR);
    if (!name) {
        return ERR_MISSING_PARAMETER;
    }
    // The highest level is max_level - 1: with a maximum of 4, a third script still starts at
    // level 2 + 1 = 3, and a fourth is refused because 3 + 1 reaches 4.
    if (cx->level + 1 >= cx->max_level) {
        return ERR_RESOURCE_DENIED;
    }
    auto *entry = static_cast<runstack_entry_t *>(qmx_mem_zalloc(sizeof(runstack_entry_t)));
    if (!entry) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_createSQue(&entry->parmQ);
    dlq_createSQue(&entry->varQ);
    dlq_createSQue(&entry->condcbQ);
    entry->bufflen = RUNSTACK_BUFFLEN;
    entry->buff = static_cast<xmlChar *>(qmx_mem_alloc(RUNSTACK_BUFFLEN));
    entry->source = xml_strdup(name);
    if (!entry->buff || !entry->source) {
        free_entry(entry);
        return ERR_INT_MALLOC_FAILED;
    }
    entry->buff[0] = 0;
    // The entry is queued and the level raised before the variable is set, because
    // runstack_get_que gives the local queue of the current level; otherwise the script name would
    // land among the caller's variables.
    dlq_enque(&entry->qhdr, &cx->levelQ);
    cx->source = RUNSTACK_SRC_SCRIPT;
    ++cx->level;
    const status_t res = var_set_from_string(cx, reinterpret_cast<const xmlChar *>("0"), name, VAR_TYP_LOCAL);
    if (res != NO_ERR) {
        // The caller closes its file on a failure.
        dlq_remove(&entry->qhdr);
        --cx->level;
        reset_source(cx);
        free_entry(entry);
        return res;
    }
    // Stored last, since free_entry closes the file it finds: on every failure above the file is
    // still the caller's. From here on the level owns it.
    entry->fp = fp;
    log_debug("\nrunstack: Starting level %u script %s", cx->level, C(name));
    return NO_ERR;
}

runstack_src_t runstack_pop(runstack_context_t *rcxt) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx, RUNSTACK_SRC_USER);
    runstack_entry_t *entry = current_entry(cx);
    if (!entry) {
        QMX_INTERNAL_ERROR();
        return cx->source;
    }
    dlq_remove(&entry->qhdr);
    log_debug("\nrunstack: Ending level %u script %s", cx->level, C(entry->source));
    // Closes the script file and frees the line buffer, so a command returned by runstack_get_cmd
    // for this level is no longer valid.
    free_entry(entry);
    --cx->level;
    // A script called from a replaying loop hands back to that loop here, and the condition
    // becomes that of the caller's innermost block.
    reset_source(cx);
    reset_cond_state(cx);
    return cx->source;
}

uint32_t runstack_level(runstack_context_t *rcxt) {
    const runstack_context_t *cx = context(rcxt);
    return cx ? cx->level : 0;
}

uint32_t runstack_check_level(runstack_context_t *rcxt) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_QUIET_IF_MISSING(!cx, 0);
    // More than a query: at level 0 it also drops a pending cancel request and sets the source
    // back to the user.
    if (cx->level == 0) {
        cx->cancel = FALSE;
        cx->source = RUNSTACK_SRC_USER;
    }
    return cx->level;
}

boolean runstack_get_cond_state(runstack_context_t *rcxt) {
    const runstack_context_t *cx = context(rcxt);
    return cx ? cx->cond_state : TRUE;
}

runstack_src_t runstack_get_source(runstack_context_t *rcxt) {
    const runstack_context_t *cx = context(rcxt);
    return cx ? cx->source : RUNSTACK_SRC_USER;
}

void runstack_cancel(runstack_context_t *rcxt) {
    runstack_context_t *cx = context(rcxt);
    // Only leaves a request; the next read, from the file or from a loop, acts on it and pops a
    // level. Nothing is recorded at level 0.
    if (cx && cx->level > 0) {
        cx->cancel = TRUE;
    }
}

// ---- lines

xmlChar *runstack_get_cmd(runstack_context_t *rcxt, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    runstack_context_t *cx = context(rcxt);
    runstack_entry_t *entry = cx ? current_entry(cx) : nullptr;
    if (!entry || !entry->fp) {
        QMX_INTERNAL_ERROR();
        *res = ERR_INT_INVALID_VALUE;
        return nullptr;
    }
    if (cx->cancel) {
        // The request stays until level 0, so that each read unwinds one level.
        log_debug("\nScript '%s' canceled", C(entry->source));
        *res = INFO_OPERATION_CANCELED;
        (void)runstack_pop(cx);
        if (cx->level == 0) {
            cx->cancel = FALSE;
        }
        return nullptr;
    }
    // The command is put together in the level's own buffer, with len as the length accepted so
    // far. The caller gets that buffer, not a copy, so it holds only until the next read or the
    // end of the level.
    char *buff = reinterpret_cast<char *>(entry->buff);
    size_t len = 0;
    buff[0] = 0;
    bool in_block = false;
    bool continued = false;
    *res = NO_ERR;
    for (;;) {
        const size_t room = entry->bufflen - len;
        // fgets needs room for one character and the terminator; with less it could not advance.
        // Continued lines that fill the buffer end the script.
        if (room < 2) {
            *res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
            (void)runstack_pop(cx);
            return nullptr;
        }
        char *segment = buff + len;
        if (!std::fgets(segment, static_cast<int>(room), entry->fp)) {
            segment[0] = 0;
            // With nothing collected, the end of the file or a read failure ends the level. Text
            // left from a continued line is still returned, and the next read then meets the end.
            if (len == 0) {
                *res = std::ferror(entry->fp) ? ERR_READ_FAILED : ERR_EOF_REACHED;
                (void)runstack_pop(cx);
                return nullptr;
            }
            log_warn("\nWarning: script possibly truncated.\n   Ended on a continuation line");
            break;
        }
        ++entry->linenum;
        size_t seglen = std::strlen(segment);
        // A line longer than the room left is cut: its start completes the command.
        const bool cut = seglen > 0 && segment[seglen - 1] != '\n' && !std::feof(entry->fp);
        if (seglen > 0 && segment[seglen - 1] == '\n') {
            segment[--seglen] = 0;
        }
        if (cut) {
            len += seglen;
            break;
        }
        if (seglen == 0) {
            continue;
        }
        // A line of white space is skipped inside a quoted block or before a command starts, but
        // after a continuation it ends the command. A line with no characters at all was already
        // skipped above in every case.
        if (is_blank(segment)) {
            if (in_block || len == 0) {
                segment[0] = 0;
                continue;
            }
            if (continued) {
                len += seglen;
                break;
            }
        }
        // Only a line that would start a command can be a comment; on a continuation line the # is
        // ordinary text.
        if (len == 0 && segment[0] == '#') {
            segment[0] = 0;
            continue;
        }
        // An odd number of triple quotes opens or closes a block; a line that opens and closes one
        // itself has two and changes nothing. Lines in a block are joined without their line
        // breaks.
        if (count_triple_quotes(segment) % 2 == 1) {
            in_block = !in_block;
        }
        if (in_block) {
            len += seglen;
            continued = true;
            continue;
        }
        // The backslash is dropped and the next line joined directly: "show \" followed by "all"
        // gives "show all". Any space between the words has to be in the lines. seglen is at least
        // 1 here, as empty lines were skipped.
        if (segment[seglen - 1] == '\\') {
            segment[--seglen] = 0;
            len += seglen;
            continued = true;
            continue;
        }
        len += seglen;
        break;
    }
    buff[len] = 0;
    log_debug("\nrunstack: run line %u, %s", entry->linenum, C(entry->source));
    log_debug("\n cmd: %s", buff);
    return entry->buff;
}

xmlChar *runstack_get_loop_cmd(runstack_context_t *rcxt, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    *res = NO_ERR;
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx, nullptr);
    if (cx->cancel) {
        log_info("\nScript in loop canceled");
        *res = INFO_OPERATION_CANCELED;
        if (cx->level > 0) {
            (void)runstack_pop(cx);
            if (cx->level == 0) {
                cx->cancel = FALSE;
            }
        } else {
            // A typed loop that replays cannot take lines again: its blocks go with it.
            free_blocks(&cx->condcbQ);
            cx->source = RUNSTACK_SRC_USER;
            cx->cancel = FALSE;
            cx->cond_state = TRUE;
        }
        return nullptr;
    }
    // The innermost loop decides: while it still collects, lines come through the replaying loop
    // around it; once it replays, they come from its own range of stored lines.
    runstack_condcb_t *loop = innermost_loop(block_queue(cx));
    if (!loop) {
        QMX_INTERNAL_ERROR();
        *res = ERR_INT_INVALID_VALUE;
        return nullptr;
    }
    runstack_loopcb_t &lcb = loop->loopcb;
    if (lcb.loop_state == RUNSTACK_LOOP_COLLECTING) {
        // A loop met while its outer one replays reads on with the outer loop's cursor.
        runstack_loopcb_t *outer = lcb.collector ? replaying_outer(loop) : nullptr;
        runstack_line_t *next = outer && outer->cur_line ? dlq_nextRec(outer->cur_line) : nullptr;
        if (!next) {
            QMX_INTERNAL_ERROR();
            *res = ERR_INT_INVALID_VALUE;
            return nullptr;
        }
        outer->cur_line = next;
        // new_line_entry stores nothing during a replay, so the start of an inner body is noted
        // here, at the first line read after its while line.
        if (!lcb.first_line) {
            lcb.first_line = next;
        }
        log_debug2("\nrunstack: loop cmd '%s'", C(next->line));
        return next->line;
    }
    if (!lcb.empty_block) {
        // No cursor means the start of the body, and the last line means the round is over.
        // runstack_handle_end leaves the cursor on the last line, so the first read after it goes
        // straight to the checks below.
        if (!lcb.cur_line) {
            lcb.cur_line = lcb.first_line;
        } else if (lcb.cur_line != lcb.last_line) {
            lcb.cur_line = dlq_nextRec(lcb.cur_line);
        } else {
            lcb.cur_line = nullptr;
        }
        if (lcb.cur_line) {
            log_debug2("\nrunstack: loop cmd '%s'", C(lcb.cur_line->line));
            return lcb.cur_line->line;
        }
    }
    // One iteration ended.
    for (;;) {
        // The collecting pass counts as a round. With max_loops 3 the count becomes 1 after that
        // pass and 2 after the first replay; after the second replay it reaches 3 and the loop
        // ends, three rounds in all. A limit of 0 means none.
        ++lcb.loop_count;
        if (lcb.max_loops && lcb.loop_count >= lcb.max_loops) {
            log_debug("\nrunstack: max loop iterations ('%u') reached", lcb.max_loops);
            return leave_loop(cx, loop, res);
        }
        if (!cx->cond_state) {
            return leave_loop(cx, loop, res);
        }
        boolean again = FALSE;
        if (status_t evaluated = eval_condition(&lcb, &again); evaluated != NO_ERR) {
            *res = evaluated;
            return nullptr;
        }
        // Leaving the loop answers NULL with RUNSTACK_LOOP_FINISHED, which is no failure: the
        // caller reads on from the source that leave_loop has set.
        if (!again) {
            return leave_loop(cx, loop, res);
        }
        // An empty body has no line to return, so the loop stays here and repeats the count and
        // the condition until one of them ends it.
        if (!lcb.empty_block) {
            lcb.cur_line = lcb.first_line;
            log_debug2("\nrunstack: loop cmd '%s'", C(lcb.cur_line->line));
            return lcb.cur_line->line;
        }
    }
}

status_t new_line_entry(runstack_context_t *rcxt, const xmlChar *line) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx, ERR_INT_NULL_PTR);
    if (!line) {
        return ERR_MISSING_PARAMETER;
    }
    // Replayed lines are stored already; adding them again would lengthen the body in every round.
    if (cx->source == RUNSTACK_SRC_LOOP) {
        return NO_ERR;
    }
    dlq_hdr_t *condcbQ = block_queue(cx);
    runstack_condcb_t *loop = innermost_loop(condcbQ);
    if (!loop || loop->loopcb.loop_state != RUNSTACK_LOOP_COLLECTING) {
        return NO_ERR;
    }
    auto *entry = static_cast<runstack_line_t *>(qmx_mem_zalloc(sizeof(runstack_line_t)));
    if (!entry || !(entry->line = xml_strdup(line))) {
        qmx_mem_free(entry);
        return ERR_INT_MALLOC_FAILED;
    }
    // All lines of nested loops go into the queue of the outermost one, and the inner loops only
    // mark their range in it.
    runstack_condcb_t *owner = loop->loopcb.collector ? loop->loopcb.collector : loop;
    dlq_enque(&entry->qhdr, &owner->loopcb.lineQ);
    // The line becomes the start of each open loop that has none yet. With a second while directly
    // inside the first, the inner while line starts the outer body and the line after it starts
    // the inner one.
    for (auto *condcb = dlq_firstRec<runstack_condcb_t>(condcbQ); condcb; condcb = dlq_nextRec(condcb)) {
        if (condcb->cond_type == RUNSTACK_COND_LOOP && !condcb->loopcb.first_line &&
            !condcb->loopcb.empty_block) {
            condcb->loopcb.first_line = entry;
        }
    }
    return NO_ERR;
}

// ---- blocks

status_t runstack_handle_if(runstack_context_t *rcxt, boolean cond) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx, ERR_INT_NULL_PTR);
    dlq_hdr_t *condcbQ = block_queue(cx);
    QMX_RET_IF_MISSING(!condcbQ, ERR_INT_INVALID_VALUE);
    runstack_condcb_t *condcb = new_condcb(RUNSTACK_COND_IF);
    if (!condcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    runstack_ifcb_t &ifcb = condcb->ifcb;
    ifcb.ifstate = RUNSTACK_IF_IF;
    // Remembered so that elif and else cannot activate a branch when the whole if stands in an
    // inactive part.
    ifcb.parent_cond = cx->cond_state;
    ifcb.start_cond = cond;
    ifcb.if_used = cond;
    // A block can only narrow the state: a true condition inside an inactive part leaves it
    // inactive.
    if (cx->cond_state) {
        cx->cond_state = cond;
    }
    ifcb.cur_cond = cx->cond_state;
    dlq_enque(&condcb->qhdr, condcbQ);
    return NO_ERR;
}

namespace {

// The innermost block as an if block for elif and else, or their error.
runstack_ifcb_t *if_for_branch(runstack_context_t *cx, const char *what, status_t *res) {
    dlq_hdr_t *condcbQ = block_queue(cx);
    auto *condcb = condcbQ ? dlq_lastRec<runstack_condcb_t>(condcbQ) : nullptr;
    if (!condcb || condcb->cond_type != RUNSTACK_COND_IF) {
        log_error("\nError: unexpected '%s' command", what);
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    // An else closes the list of branches, so neither an elif nor a second else may follow it.
    switch (condcb->ifcb.ifstate) {
        case RUNSTACK_IF_IF:
        case RUNSTACK_IF_ELIF:
            *res = NO_ERR;
            return &condcb->ifcb;
        case RUNSTACK_IF_ELSE:
            log_error("\nError: unexpected '%s'; previous 'else' command already active", what);
            *res = ERR_INVALID_VALUE;
            return nullptr;
    }
    QMX_INTERNAL_ERROR();
    *res = ERR_INT_INVALID_VALUE;
    return nullptr;
}

}  // namespace

status_t runstack_handle_elif(runstack_context_t *rcxt, boolean cond) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    runstack_ifcb_t *ifcb = if_for_branch(cx, "elif", &res);
    if (!ifcb) {
        return res;
    }
    ifcb->ifstate = RUNSTACK_IF_ELIF;
    // In an inactive part the state stays false whatever the condition. Otherwise the first true
    // branch wins: after a false if and a true elif, a second elif with a true condition is
    // inactive because if_used is set.
    if (ifcb->parent_cond) {
        const boolean branch = ifcb->if_used ? FALSE : cond;
        if (branch) {
            ifcb->if_used = TRUE;
        }
        cx->cond_state = branch;
        ifcb->cur_cond = branch;
    }
    return NO_ERR;
}

status_t runstack_handle_else(runstack_context_t *rcxt) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    runstack_ifcb_t *ifcb = if_for_branch(cx, "else", &res);
    if (!ifcb) {
        return res;
    }
    ifcb->ifstate = RUNSTACK_IF_ELSE;
    if (ifcb->parent_cond) {
        // Active only when no earlier branch was; in an inactive part cond_state is left alone.
        cx->cond_state = ifcb->if_used ? FALSE : TRUE;
        ifcb->cur_cond = cx->cond_state;
    }
    return NO_ERR;
}

status_t runstack_handle_end(runstack_context_t *rcxt) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx, ERR_INT_NULL_PTR);
    dlq_hdr_t *condcbQ = block_queue(cx);
    auto *condcb = condcbQ ? dlq_lastRec<runstack_condcb_t>(condcbQ) : nullptr;
    if (!condcb) {
        log_error("\nError: unexpected 'end' command");
        return ERR_INVALID_VALUE;
    }
    if (condcb->cond_type == RUNSTACK_COND_IF) {
        log_debug2("\nrunstack: end for if command");
    } else {
        log_debug2("\nrunstack: end for while command");
        runstack_loopcb_t &lcb = condcb->loopcb;
        // A replaying loop does not meet its own end line, because its range stops before it; the
        // end of a round is found in runstack_get_loop_cmd.
        if (lcb.loop_state != RUNSTACK_LOOP_COLLECTING) {
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
        }
        // A loop whose condition was false at the start, or that stood in an inactive part, is
        // dropped below like an if block and replays nothing.
        if (lcb.start_cond) {
            runstack_line_t *end_line = nullptr;
            if (lcb.collector) {
                const runstack_loopcb_t *outer = replaying_outer(condcb);
                // The end line of an inner loop stays stored, as the outer body needs it. It is
                // the outer cursor's line during a replay and the last stored line while
                // collecting; the inner body stops one line before it.
                end_line =
                    outer ? outer->cur_line : dlq_lastRec<runstack_line_t>(&lcb.collector->loopcb.lineQ);
                lcb.last_line = end_line ? dlq_prevRec(end_line) : nullptr;
            } else {
                // The end line is no part of the body it closes.
                end_line = dlq_lastRec<runstack_line_t>(&lcb.lineQ);
                if (end_line) {
                    dlq_remove(&end_line->qhdr);
                    free_line(end_line);
                }
                lcb.last_line = dlq_lastRec<runstack_line_t>(&lcb.lineQ);
            }
            // The body is empty when the first line noted for it was already its end line. Both
            // markers are then cleared, so nothing outside the body can be replayed.
            if (!lcb.first_line || lcb.first_line == end_line || !lcb.last_line) {
                lcb.first_line = nullptr;
                lcb.last_line = nullptr;
                lcb.empty_block = TRUE;
            }
            // The collecting pass was the first round: the next read ends it, so that the
            // limit and the condition are looked at before any replay.
            lcb.cur_line = lcb.last_line;
            lcb.loop_count = 0;
            lcb.loop_state = RUNSTACK_LOOP_LOOPING;
            cx->source = RUNSTACK_SRC_LOOP;
            return NO_ERR;
        }
    }
    // Reached by if blocks and by loops that did not start. The block is removed first, so that
    // the condition comes from the one around it.
    dlq_remove(&condcb->qhdr);
    free_condcb(condcb);
    reset_cond_state(cx);
    return NO_ERR;
}

status_t runstack_handle_while(runstack_context_t *rcxt, uint32_t max_loops, xpath_pcb_t *xpathpcb,
                               val_value_t *docroot) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx, ERR_INT_NULL_PTR);
    if (!xpathpcb || !docroot) {
        return ERR_MISSING_PARAMETER;
    }
    dlq_hdr_t *condcbQ = block_queue(cx);
    QMX_RET_IF_MISSING(!condcbQ, ERR_INT_INVALID_VALUE);
    runstack_condcb_t *condcb = new_condcb(RUNSTACK_COND_LOOP);
    if (!condcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    runstack_loopcb_t &lcb = condcb->loopcb;
    lcb.max_loops = max_loops;
    lcb.loop_state = RUNSTACK_LOOP_COLLECTING;
    lcb.xpathpcb = xpathpcb;
    lcb.docroot = docroot;
    // In an inactive part the condition is not evaluated and start_cond stays false; the lines are
    // still collected until the matching end.
    if (cx->cond_state) {
        boolean cond = FALSE;
        if (const status_t res = eval_condition(&lcb, &cond); res != NO_ERR) {
            // The parsed condition and the root pass to the loop only on success. They are
            // detached here so that free_condcb leaves them to the caller, and the block was not
            // queued yet, so the stack is unchanged.
            lcb.xpathpcb = nullptr;
            lcb.docroot = nullptr;
            free_condcb(condcb);
            return res;
        }
        lcb.start_cond = cond;
        cx->cond_state = cond;
    }
    // Looked up before the new block is queued, so an outermost loop gets no collector and keeps
    // the lines itself.
    lcb.collector = outermost_loop(condcbQ);
    dlq_enque(&condcb->qhdr, condcbQ);
    return NO_ERR;
}

boolean runstack_get_if_used(runstack_context_t *rcxt) {
    runstack_context_t *cx = context(rcxt);
    dlq_hdr_t *condcbQ = cx ? block_queue(cx) : nullptr;
    const auto *condcb = condcbQ ? dlq_lastRec<runstack_condcb_t>(condcbQ) : nullptr;
    if (!condcb || condcb->cond_type != RUNSTACK_COND_IF) {
        return FALSE;
    }
    // True means that no later elif or else of this block can become active, either because a
    // branch was already taken or because the whole block is in an inactive part.
    return condcb->ifcb.if_used || !condcb->ifcb.parent_cond ? TRUE : FALSE;
}

runstack_condcb_t *runstack_find_loop(runstack_context_t *rcxt) {
    runstack_context_t *cx = context(rcxt);
    return cx ? innermost_loop(block_queue(cx)) : nullptr;
}

// ---- variables

dlq_hdr_t *runstack_get_que(runstack_context_t *rcxt, uint32_t que_num) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_QUIET_IF_MISSING(!cx, nullptr);
    switch (que_num) {
        case RUNSTACK_QUE_LOCAL: {
            // Local means the current level: typed lines use the context's own queue, and each
            // script has a queue that goes away with its level.
            if (cx->level == 0) {
                return &cx->localQ;
            }
            runstack_entry_t *entry = current_entry(cx);
            return entry ? &entry->varQ : nullptr;
        }
        case RUNSTACK_QUE_SESSION:
            return cx->sessionQ;
        case RUNSTACK_QUE_GROUP:
            return cx->groupQ;
        case RUNSTACK_QUE_GLOBAL:
            return &cx->globalQ;
        default:
            return nullptr;
    }
}

dlq_hdr_t *runstack_get_parm_que(runstack_context_t *rcxt) {
    runstack_context_t *cx = context(rcxt);
    runstack_entry_t *entry = cx ? current_entry(cx) : nullptr;
    return entry ? &entry->parmQ : nullptr;
}

void runstack_set_sessionQ(runstack_context_t *rcxt, dlq_hdr_t *sessionQ) {
    if (runstack_context_t *cx = context(rcxt)) {
        cx->sessionQ = sessionQ;
    }
}

void runstack_set_groupQ(runstack_context_t *rcxt, dlq_hdr_t *groupQ) {
    if (runstack_context_t *cx = context(rcxt)) {
        cx->groupQ = groupQ;
    }
}

// For the owner of a session or group queue, to be called before the queue goes away: the contexts
// only borrow these pointers, so each live one that still holds it is cleared.
void runstack_forget_que(const dlq_hdr_t *que) {
    for (runstack_context_t *cx = live_contexts; cx && que; cx = cx->next_live) {
        if (cx->sessionQ == que) {
            cx->sessionQ = nullptr;
        }
        if (cx->groupQ == que) {
            cx->groupQ = nullptr;
        }
    }
}

void runstack_cvt_vars_generic(runstack_context_t *rcxt) {
    runstack_context_t *cx = context(rcxt);
    QMX_VOID_QUIET_IF_MISSING(!cx);
    var_cvt_generic(&cx->globalQ);
    var_cvt_generic(&cx->localQ);
    // Covers the local variables of every level, not just the current one. The parameter queues
    // and the borrowed session and group queues are not converted here.
    for (auto *entry = dlq_firstRec<runstack_entry_t>(&cx->levelQ); entry; entry = dlq_nextRec(entry)) {
        var_cvt_generic(&entry->varQ);
    }
}
