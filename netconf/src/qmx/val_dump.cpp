#include "val_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_wr.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_flag_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_walk.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "qmx_settings.h"
#include "val.h"
#include "val_child.h"
#include "val_dump_out.h"
#include "val_dump_text.h"
#include "val_query.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"
#include "xml_wr.h"
#include "xmlns.h"

using val_dump_out::line;
using val_dump_out::put;
using val_dump_out::putf;
using val_dump_text::dump_t;

namespace {

void dump(const dump_t &d, val_value_t *val, int32_t start, int32_t indent);

// ---- filters

bool skipped_by_filters(const dump_t &d, val_value_t *val) {
    obj_template_t *obj = val->obj;
    const bool filtered = d.configonly || d.stateonly || d.save || !d.show_defaults;
    if (!obj || !filtered) {
        return false;
    }
    const bool datastore = obj_is_data_db(obj);
    if (d.configonly && datastore && !obj_get_config_flag_deep(obj)) {
        return true;
    }
    if (d.stateonly && datastore && obj_get_config_flag_deep(obj) && !obj_is_key(obj) &&
        !obj_has_ro_descendants(obj)) {
        const bool riro_data = !xml_strcmp(obj_get_name(obj), to_xml("data")) &&
                               !xml_strcmp(obj_get_mod_name(obj), to_xml("riro-vazaduv"));
        if (!riro_data) {
            return true;
        }
    }
    if (d.save && obj_is_key(obj)) {
        return true;
    }
    return !d.show_defaults && obj_is_leafy(obj) && (val->flags & VAL_FL_DEFSET);
}

// ---- documents

FILE *document_file(const dump_t &d) {
    if (d.out.rec && d.out.rec->fp) {
        return d.out.rec->fp;
    }
    FILE *fp = log_get_outfile();
    return fp ? fp : stdout;
}

void write_document(const dump_t &d, val_value_t *val, int32_t startindent, int32_t indent) {
    FILE *fp = document_file(d);
    if (d.display == QMX_DISPLAY_MODE_JSON) {
        const status_t res = json_wr_check_open_file(fp, val, startindent, indent, nullptr);
        if (res != NO_ERR) {
            log_error("\nError: dump value '%s' to JSON file failed (%s)",
                      val->name ? to_char(val->name) : "--", status_text(res));
        }
        return;
    }
    const boolean withns = d.display == QMX_DISPLAY_MODE_XML;
    // A saved file is read back: it carries the real password text.
    const status_t res = d.save && val_dump_text::save_to_file(d)
                             ? xml_wr_open_file_ex(fp, val, nullptr, true, false, withns, d.resolve,
                                                   d.with_meta, false, startindent, indent, nullptr)
                             : xml_wr_check_open_file(fp, val, nullptr, true, false, withns, d.resolve,
                                                      d.with_meta, startindent, indent, nullptr);
    if (res != NO_ERR) {
        log_error("\nError: dump value '%s' to XML file failed (%s)", val->name ? to_char(val->name) : "--",
                  status_text(res));
    }
}

// ---- name and key part

const char *or_dash(const xmlChar *s) {
    return s ? to_char(s) : "--";
}

const xmlChar *qualifier(const dump_t &d, const val_value_t *val) {
    if (d.display == QMX_DISPLAY_MODE_PREFIX) {
        return xmlns_get_ns_prefix(val_get_nsid(val));
    }
    return val_get_mod_name(val);
}

void print_plain_name(const dump_t &d, const val_value_t *val) {
    if (val->btyp == QMX_BT_EXTERN) {
        putf(d.out, "%s (extern=%s) ", or_dash(val->name), or_dash(val->v.fname));
    } else if (val->btyp == QMX_BT_INTERN) {
        putf(d.out, "%s (intern) ", or_dash(val->name));
    } else {
        put(d.out, or_dash(val->name));  // one name per node: no format to parse
        put(d.out, " ");
    }
}

void print_qualified_name(const dump_t &d, const val_value_t *val) {
    const xmlChar *q = qualifier(d, val);
    const char *qual = q ? to_char(q) : "invalid";
    if (val->btyp == QMX_BT_EXTERN) {
        putf(d.out, "%s:%s (extern=%s) ", qual, or_dash(val->name), or_dash(val->v.fname));
    } else if (val->btyp == QMX_BT_INTERN) {
        putf(d.out, "%s:%s (intern) ", qual, or_dash(val->name));
    } else if (val->parent && val_get_nsid(val) == val_get_nsid(val->parent)) {
        put(d.out, or_dash(val->name));
        put(d.out, " ");
    } else {
        putf(d.out, "%s:%s ", qual, or_dash(val->name));
    }
}

void print_name(const dump_t &d, const val_value_t *val) {
    if (val_is_cli_text_leaf(val) || (d.out.rec && d.out.rec->raw)) {
        return;
    }
    if (d.out.mode == VAL_DUMP_ALT_LOG && !xml_strcmp(val->name, to_xml("data"))) {
        return;
    }
    if (d.display == QMX_DISPLAY_MODE_PLAIN || d.display == QMX_DISPLAY_MODE_CLI) {
        print_plain_name(d, val);
    } else {
        print_qualified_name(d, val);
    }
}

// The key values of a list entry, as a command-line path writes them, then a blank.
void print_keys(const dump_t &d, const val_value_t *val) {
    if (val->btyp != QMX_BT_LIST || !val_index_chain(val) || dlq_isEmpty(val_index_chain(val))) {
        return;
    }
    uint32_t len = 0;
    if (val_get_index_string(nullptr, QMX_IDFMT_CLI_PATH, d.save, val, nullptr, 0, &len) != NO_ERR) {
        return;
    }
    xmlChar small[128];
    xmlChar *buf = len < sizeof small ? small : static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (!buf) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "\nval: malloc failed for %u bytes", len + 1);
        val_dump_out::error(d.out, msg);
        return;
    }
    if (val_get_index_string(nullptr, QMX_IDFMT_CLI_PATH, d.save, val, buf, len + 1, &len) == NO_ERR) {
        put(d.out, to_char(buf));
        put(d.out, " ");
    }
    if (buf != small) {
        qmx_mem_free(buf);
    }
}

// ---- complex values and metadata

const char *closing_of(const dump_t &d, const val_value_t *val) {
    if (val->obj && obj_is_cli_text_block(val->obj)) {
        return "]";
    }
    return d.display == QMX_DISPLAY_MODE_CLI ? nullptr : "}";
}

void print_metadata(const dump_t &d, val_value_t *val, int32_t start, int32_t step, bool close_block) {
    if (start >= 0) {
        line(d.out, start + step);
    }
    putf(d.out, "%s.metaQ ", or_dash(val->name));
    dump_t md = d;
    md.with_meta = md.configonly = md.show_defaults = md.stateonly = false;
    bool first = true;
    for (val_value_t *meta = val_get_first_meta(val); meta; meta = val_get_next_meta(meta)) {
        if (!first) {
            val_dump_out::syslog_separator(d.out);
        }
        first = false;
        dump(md, meta, start < 0 ? start : start + 2 * step, step);
    }
    if (close_block) {
        if (const char *close = closing_of(d, val)) {
            line(d.out, start);
            put(d.out, close);
        }
    }
}

void print_complex(const dump_t &d, val_value_t *val, int32_t start, int32_t step, bool has_meta) {
    if (val->obj && obj_is_cli_text_block(val->obj)) {
        put(d.out, "[");
    } else if (d.display != QMX_DISPLAY_MODE_CLI) {
        put(d.out, "{");
    }
    bool first = true;
    for (val_value_t *ch = val_child_first(val); ch; ch = val_child_next(ch)) {
        if (d.display == QMX_DISPLAY_MODE_CLI &&
            ((ch->flags & VAL_FL_KEY) || (ch->obj && obj_is_key(ch->obj)))) {
            continue;
        }
        if (!first) {
            val_dump_out::syslog_separator(d.out);
        }
        first = false;
        dump(d, ch, start < 0 ? start : start + step, step);
    }
    if (has_meta) {
        print_metadata(d, val, start, step, true);
        return;
    }
    if (const char *close = closing_of(d, val)) {
        line(d.out, start);
        put(d.out, close);
    }
}

// A leaf's name and content handed over as one piece: a large reply prints millions of them,
// each otherwise some four pieces. False, with nothing written, for any other value.
bool leaf_line(const dump_t &d, const val_value_t *val) {
    if (!d.one_text || d.display != QMX_DISPLAY_MODE_PLAIN || val_btype_is_complex(val->btyp) ||
        val->btyp == QMX_BT_EXTERN || val->btyp == QMX_BT_INTERN || (d.out.rec && d.out.rec->raw) ||
        val_is_cli_text_leaf(val) || !val->name) {
        return false;
    }
    char buf[256];
    const size_t name_len = std::strlen(to_char(val->name));
    if (name_len + 2 >= sizeof buf) {
        return false;
    }
    std::memcpy(buf, val->name, name_len);
    buf[name_len] = ' ';
    const size_t start = name_len + 1;
    const size_t len = val_dump_text::leaf_text(d, val, buf + start, sizeof buf - 1 - start);
    if (len == 0) {
        return false;
    }
    put(d.out, buf, start + len);
    return true;
}

void dump(const dump_t &d, val_value_t *val, int32_t start, int32_t indent) {
    if (!val) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (val->btyp == QMX_BT_NONE || skipped_by_filters(d, val)) {
        return;
    }
    const int32_t step = indent < 0 ? 0 : indent;
    const bool has_meta = d.with_meta && !val_is_virtual(val) && val_get_first_meta(val);
    if (d.display == QMX_DISPLAY_MODE_XML || d.display == QMX_DISPLAY_MODE_XML_NONS ||
        d.display == QMX_DISPLAY_MODE_JSON) {
        write_document(d, val, start, indent);
        return;
    }
    line(d.out, start);
    if (!has_meta && leaf_line(d, val)) {
        return;
    }
    print_name(d, val);
    print_keys(d, val);
    if (val_btype_is_complex(val->btyp) && !(val->flags & VAL_FL_WILDCARD) && !val_get_varexpr(val)) {
        print_complex(d, val, start, step, has_meta);
        return;
    }
    val_dump_text::print_content(d, val, start, indent);
    if (has_meta) {
        print_metadata(d, val, start, step, false);
    }
}

}  // namespace

void dump_value(val_value_t *val, int32_t startindent, int32_t indent, uint32_t dumpmode,
                qmx_display_mode_t display_mode, boolean with_meta, boolean configonly, boolean save_form,
                boolean resolve, boolean show_defaults, log_debug_t level, const val_dump_output_t *out,
                boolean stateonly) {
    if (!val) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (dumpmode == VAL_DUMP_NONE) {
        return;
    }
    dump_t d{};
    d.out = val_dump_out::out_t{dumpmode, level, out, nullptr};
    if (!val_dump_out::valid(d.out)) {
        return;
    }
    d.display = display_mode == QMX_DISPLAY_MODE_CBOR || display_mode == QMX_DISPLAY_MODE_NONE
                    ? QMX_DISPLAY_MODE_MODULE
                    : display_mode;
    d.with_meta = with_meta;
    d.configonly = configonly;
    d.save = save_form;
    d.resolve = resolve;
    d.show_defaults = show_defaults;
    d.stateonly = stateonly;
    dump(d, val, startindent, indent);
}

void val_dump_value(val_value_t *val, int32_t startindent, log_debug_t level) {
    val_dump_value_mode(val, startindent, qmx_get_display_mode(), level);
}

void val_dump_value_config(val_value_t *val, int32_t startindent, log_debug_t level) {
    dump_value(val, startindent, 2, VAL_DUMP_LOG, qmx_get_display_mode(), false, true, false, false, true,
               level, nullptr, false);
}

void val_dump_value_mode(val_value_t *val, int32_t startindent, qmx_display_mode_t display_mode,
                         log_debug_t level) {
    dump_value(val, startindent, 2, VAL_DUMP_LOG, display_mode, false, false, false, false, true, level,
               nullptr, false);
}

void val_dump_alt_value(val_value_t *val, int32_t startindent, log_debug_t level) {
    dump_value(val, startindent, 2, VAL_DUMP_ALT_LOG, qmx_get_display_mode(), false, false, false, false,
               true, level, nullptr, false);
}

void val_stdout_value(val_value_t *val, int32_t startindent, log_debug_t level) {
    val_stdout_value_mode(val, startindent, qmx_get_display_mode(), level);
}

void val_stdout_value_mode(val_value_t *val, int32_t startindent, qmx_display_mode_t display_mode,
                           log_debug_t level) {
    dump_value(val, startindent, 2, VAL_DUMP_STDOUT, display_mode, false, false, false, false, true, level,
               nullptr, false);
}

void val_dump_value_max(val_value_t *val, int32_t startindent, int32_t indent, uint32_t dumpmode,
                        qmx_display_mode_t display_mode, boolean with_meta, boolean configonly,
                        log_debug_t level) {
    dump_value(val, startindent, indent, dumpmode, display_mode, with_meta, configonly, false, false, true,
               level, nullptr, false);
}

void val_dump_value_nonconfig(val_value_t *val, int32_t startindent, int32_t indent, uint32_t dumpmode,
                              qmx_display_mode_t display_mode, boolean with_meta, log_debug_t level) {
    dump_value(val, startindent, indent, dumpmode, display_mode, with_meta, false, false, false, true, level,
               nullptr, true);
}

void val_dump_value_ex(val_value_t *val, int32_t startindent, int32_t indent, uint32_t dumpmode,
                       qmx_display_mode_t display_mode, boolean with_meta, boolean configonly,
                       boolean save_form, boolean resolve, log_debug_t level, const val_dump_output_t *out) {
    dump_value(val, startindent, indent, dumpmode, display_mode, with_meta, configonly, save_form, resolve,
               true, level, out, false);
}

void val_dump_value_full(val_value_t *val, int32_t startindent, int32_t indent, uint32_t dumpmode,
                         qmx_display_mode_t display_mode, boolean with_meta, boolean configonly,
                         boolean save_form, boolean resolve, boolean show_defaults, log_debug_t level,
                         const val_dump_output_t *out) {
    dump_value(val, startindent, indent, dumpmode, display_mode, with_meta, configonly, save_form, resolve,
               show_defaults, level, out, false);
}

boolean val_is_cli_text_leaf(const val_value_t *val) {
    return val && val->obj && obj_is_leaf(val->obj) && val->parent && val->parent->obj &&
           obj_is_cli_text_block(val->parent->obj);
}

void val_stdout_num(qmx_btype_t btyp, const qmx_num_t *num) {
    QMX_VOID_IF_MISSING(!num);
    xmlChar buf[QMX_NUM_MAX_STRLEN];
    uint32_t len = 0;
    const status_t res = qmx_sprintf_num(buf, num, btyp, &len);
    if (res == NO_ERR) {
        log_stdout("%s", to_char(buf));
    } else {
        log_stdout("invalid num '%s'", status_text(res));
    }
}

// ---- a print that follows a tree while it is read

namespace {

// The keys of the list entries a frame wrote and freed, as text, so that a later entry with
// the same keys is still refused as a duplicate, as the whole tree refuses it. One table per
// open frame, kept for the next frame at its level: a list of a million entries takes a few
// growths of the table and the text, not an allocation per entry.
class freed_keys_t {
public:
    void clear() {
        if (used_ > 0) {
            text_.clear();
            std::fill(slots_.begin(), slots_.end(), slot_t{});
        }
        used_ = 0;
        failed_ = false;
    }
    // Nothing to refuse: no keys kept, and none lost to a lack of memory.
    bool empty() const { return used_ == 0 && !failed_; }
    bool failed() const { return failed_; }
    // Whether keys (of an entry of obj) are held; otherwise they are added when add is set
    // (a lack of memory then marks the table failed).
    bool holds(const obj_template_t *obj, std::string_view keys, bool add) {
        const uint64_t hash = std::hash<std::string_view>{}(keys) ^ (reinterpret_cast<uintptr_t>(obj) * 31);
        if (add && (used_ + 1) * 2 > slots_.size() && !grow()) {
            failed_ = true;
            return false;
        }
        if (slots_.empty()) {
            return false;
        }
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            slot_t &slot = slots_[i];
            if (!slot.obj) {
                if (add) {
                    try {
                        text_.append(keys);
                    } catch (const std::bad_alloc &) {
                        failed_ = true;
                        return false;
                    }
                    slot = slot_t{hash, obj, text_.size() - keys.size(), keys.size()};
                    ++used_;
                }
                return false;
            }
            if (slot.hash == hash && slot.obj == obj &&
                std::string_view(text_).substr(slot.at, slot.len) == keys) {
                return true;
            }
        }
    }

private:
    struct slot_t {
        uint64_t hash = 0;
        const obj_template_t *obj = nullptr;  // null: free
        size_t at = 0;
        size_t len = 0;
    };
    bool grow() {
        try {
            std::vector<slot_t> bigger(slots_.empty() ? 64 : slots_.size() * 2);
            const size_t mask = bigger.size() - 1;
            for (const slot_t &slot : slots_) {
                if (slot.obj) {
                    size_t i = slot.hash & mask;
                    while (bigger[i].obj) {
                        i = (i + 1) & mask;
                    }
                    bigger[i] = slot;
                }
            }
            slots_.swap(bigger);
            return true;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    std::string text_;
    std::vector<slot_t> slots_;
    size_t used_ = 0;
    bool failed_ = false;  // keys were lost: what follows is refused rather than let through
};

}  // namespace

struct val_dump_stream_t {
    // A run of children of one kind whose text is written: the last of them, the first (only
    // under the top, whose children all stay; below it the others are freed) and the offset
    // where the run's text begins.
    struct mark_t {
        val_value_t *val;
        val_value_t *first;
        size_t start;
    };
    // A value whose header is written.
    struct frame_t {
        val_value_t *val;
        size_t mark;  // where its text begins
        size_t body;  // where its children's text begins
        bool held;    // a child came out of order: the rest waits for the end
        std::vector<mark_t> kinds;
    };

    dump_t d{};
    int32_t step = 2;
    val_dump_text_t text{};
    val_value_t *top = nullptr;
    std::vector<val_value_t *> walk;  // the top, then the elements being read
    std::vector<frame_t> frames;      // the first of walk, with their headers written
    // Simple children wait in a parent without a header until it ends, when it is written
    // whole in one go, or until a child of its own is a subtree; only so many of them.
    const val_value_t *waiting_in = nullptr;
    size_t waiting = 0;
    // Kept between frames put in order, so that a reply of many such frames asks for no
    // memory for each: the text taken back, and the runs by the child that starts them.
    std::string tail;
    std::vector<std::pair<const val_value_t *, size_t>> runs;
    // The keys freed under the frame of each level; key_text is the scratch for one entry's.
    std::vector<freed_keys_t> freed;
    std::string key_text;
    // The text of a child written from leaves, gathered to be handed over in one piece.
    std::string piece;
};

namespace {

using stream_t = val_dump_stream_t;

// Simple children a parent without a header holds back, at most: a parent of many (a long
// leaf-list) is written as they come, so that they can be freed.
constexpr size_t MAX_WAITING = 64;

// A value whose header can be written before its children are known.
bool headed_early(const val_value_t *val) {
    return val_btype_is_complex(val->btyp) && val->btyp != QMX_BT_LIST && !(val->flags & VAL_FL_WILDCARD) &&
           !val_get_varexpr(val) && !(val->obj && obj_is_cli_text_block(val->obj));
}

int32_t start_of(const stream_t &s, size_t level) {
    return static_cast<int32_t>(level) * s.step;
}

void open_frame(stream_t &s, size_t level) {
    val_value_t *val = s.walk[level];
    const size_t mark = s.text.length(s.text.cookie);
    line(s.d.out, start_of(s, level));
    print_name(s.d, val);
    put(s.d.out, "{");
    s.frames.push_back({val, mark, s.text.length(s.text.cookie), false, {}});
}

// A frame is done with: the keys freed under it go too.
void pop_frame(stream_t &s) {
    if (s.freed.size() >= s.frames.size()) {
        s.freed[s.frames.size() - 1].clear();
    }
    s.frames.pop_back();
}

// The keys of a list entry as one text into s.key_text; false for a value that is no entry
// of a keyed list. Written once into the room the last entry's keys left (the writer reports
// the whole length, so a longer text is written again into room of its size).
bool key_text_of(stream_t &s, const val_value_t *val) {
    if (!val->obj || !obj_is_list(val->obj) || !val_index_chain(val) || dlq_isEmpty(val_index_chain(val))) {
        return false;
    }
    s.key_text.resize(std::max<size_t>(s.key_text.capacity(), 64));
    const auto room = static_cast<uint32_t>(s.key_text.size());
    uint32_t len = 0;
    if (val_get_index_string(nullptr, QMX_IDFMT_RESTCONF, FALSE, val, to_xml(s.key_text.data()), room,
                             &len) != NO_ERR) {
        return false;
    }
    if (len >= room) {
        s.key_text.resize(len + 1);
        if (val_get_index_string(nullptr, QMX_IDFMT_RESTCONF, FALSE, val, to_xml(s.key_text.data()), len + 1,
                                 &len) != NO_ERR) {
            return false;
        }
    }
    s.key_text.resize(len);
    return true;
}

// An entry about to be freed under the frame of level: its keys stay known.
void keep_keys(stream_t &s, size_t level, const val_value_t *val) {
    if (!key_text_of(s, val)) {
        return;
    }
    if (s.freed.size() <= level) {
        s.freed.resize(level + 1);
    }
    s.freed[level].holds(val->obj, s.key_text, true);
}

// Writes text[from, to) of the stream's tail (NUL-terminated for the moment of the write).
void put_piece(stream_t &s, size_t from, size_t to) {
    char *text = s.tail.data();
    const char kept = text[to];
    text[to] = '\0';
    put(s.d.out, text + from);
    text[to] = kept;
}

// The frame's children in the tree's order: the text written for each run taken back from
// where it was written, the rest printed now.
void put_in_order(stream_t &s, stream_t::frame_t &f, size_t level) {
    s.text.take_tail(s.text.cookie, f.body, &s.tail);
    s.runs.clear();
    for (size_t i = 0; i < f.kinds.size(); ++i) {
        s.runs.emplace_back(level == 0 ? f.kinds[i].first : f.kinds[i].val, i);
    }
    std::sort(s.runs.begin(), s.runs.end());
    val_value_t *ch = val_child_first(f.val);
    while (ch) {
        const auto it =
            std::lower_bound(s.runs.begin(), s.runs.end(), std::pair<const val_value_t *, size_t>(ch, 0));
        if (it == s.runs.end() || it->first != ch) {
            dump(s.d, ch, start_of(s, level + 1), s.step);
            ch = val_child_next(ch);
            continue;
        }
        const size_t i = it->second;
        const size_t end = i + 1 < f.kinds.size() ? f.kinds[i + 1].start : f.body + s.tail.size();
        put_piece(s, f.kinds[i].start - f.body, end - f.body);
        // The run's children lie together in the tree, up to its last.
        while (ch && ch != f.kinds[i].val) {
            ch = val_child_next(ch);
        }
        ch = ch ? val_child_next(ch) : nullptr;
    }
}

void close_frame(stream_t &s) {
    const size_t level = s.frames.size() - 1;
    stream_t::frame_t &f = s.frames.back();
    if (f.held) {
        put_in_order(s, f, level);
    }
    line(s.d.out, start_of(s, level));
    put(s.d.out, closing_of(s.d, f.val));
    pop_frame(s);
}

// A child's text as dump writes it, with leaves standing for its children: a name and a
// block of one line per leaf, each written as the string rule writes a text value.
void dump_with_leaves(const dump_t &d, val_value_t *child, int32_t start, int32_t step,
                      const val_dump_leaf_t *leaves, size_t count) {
    line(d.out, start);
    print_name(d, child);
    put(d.out, "{");
    char buf[256];
    for (size_t i = 0; i < count; ++i) {
        const val_dump_leaf_t &leaf = leaves[i];
        if (i > 0) {
            val_dump_out::syslog_separator(d.out);
        }
        line(d.out, start + step);
        const char q = leaf.bare ? 0 : val_dump_text::plain_quote(d, to_xml(leaf.text), leaf.text_len);
        const size_t len = leaf.name_len + leaf.text_len + (q ? 3 : 1);
        if (len > sizeof buf) {
            put(d.out, leaf.name, leaf.name_len);
            put(d.out, " ", 1);
            if (q) {
                val_dump_out::put_char(d.out, q);
            }
            put(d.out, leaf.text, leaf.text_len);
            if (q) {
                val_dump_out::put_char(d.out, q);
            }
            continue;
        }
        // The usual leaf, name and content, goes as one piece.
        char *at = buf;
        std::memcpy(at, leaf.name, leaf.name_len);
        at += leaf.name_len;
        *at++ = ' ';
        if (q) {
            *at++ = q;
        }
        std::memcpy(at, leaf.text, leaf.text_len);
        at += leaf.text_len;
        if (q) {
            *at++ = q;
        }
        put(d.out, buf, len);
    }
    line(d.out, start);
    put(d.out, closing_of(d, child));
}

// The most leaves whose text put_leaves_piece writes in one piece.
constexpr size_t PIECE_LEAVES = 64;

// A line start: a newline and as many blanks as an indent mostly takes.
constexpr std::string_view LINE = "\n                                ";

// dump_with_leaves's text gathered in s.piece and handed over in one piece, line starts
// included, where the text writes its line starts as a newline and blanks: a large body is
// mostly such children. False, with nothing written, for more than PIECE_LEAVES leaves or
// when memory ran out for the piece.
bool put_leaves_piece(stream_t &s, const val_value_t *child, int32_t start, const val_dump_leaf_t *leaves,
                      size_t count) {
    const char *name = or_dash(child->name);
    const char *close = closing_of(s.d, child);
    const size_t name_len = std::strlen(name);
    const auto blanks = static_cast<size_t>(start);
    const size_t inner = blanks + static_cast<size_t>(s.step);
    if (count > PIECE_LEAVES) {
        return false;
    }
    // Measured first and written in place: each leaf's line is a few copies.
    size_t len = 2 * (1 + blanks) + name_len + 2 + std::strlen(close);
    char quotes[PIECE_LEAVES];
    for (size_t i = 0; i < count; ++i) {
        quotes[i] =
            leaves[i].bare ? 0 : val_dump_text::plain_quote(s.d, to_xml(leaves[i].text), leaves[i].text_len);
        len += 1 + inner + leaves[i].name_len + 1 + leaves[i].text_len + (quotes[i] ? 2 : 0);
    }
    char *const room = s.text.room ? s.text.room(s.text.cookie, len) : nullptr;
    if (!room) {
        try {
            s.piece.resize(len);
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    char *at = room ? room : s.piece.data();
    const auto put_bytes = [&at](const char *from, size_t n) {
        qmx_mem_copy_short(at, from, n);
        at += n;
    };
    const auto new_line = [&at](size_t n) {
        if (n < LINE.size()) {
            qmx_mem_copy_short(at, LINE.data(), n + 1);
            at += n + 1;
            return;
        }
        *at++ = '\n';
        for (; n > 0; n -= std::min(n, LINE.size() - 1)) {
            qmx_mem_copy_short(at, LINE.data() + 1, std::min(n, LINE.size() - 1));
            at += std::min(n, LINE.size() - 1);
        }
    };
    new_line(blanks);
    put_bytes(name, name_len);
    put_bytes(" {", 2);
    for (size_t i = 0; i < count; ++i) {
        const val_dump_leaf_t &leaf = leaves[i];
        new_line(inner);
        put_bytes(leaf.name, leaf.name_len);
        *at++ = ' ';
        if (quotes[i]) {
            *at++ = quotes[i];
        }
        put_bytes(leaf.text, leaf.text_len);
        if (quotes[i]) {
            *at++ = quotes[i];
        }
    }
    new_line(blanks);
    put_bytes(close, std::strlen(close));
    if (!room) {
        s.text.append(s.text.cookie, s.piece.data(), len);
    }
    // The separators the syslog takes between the leaves, once the piece is whole: asked once,
    // as the syslog is rarely on.
    if (count > 1 && s.d.out.level != LOG_DEBUG_NONE && log_get_syslog_level() >= s.d.out.level) {
        for (size_t i = 1; i < count; ++i) {
            val_dump_out::syslog_separator(s.d.out);
        }
    }
    s.text.lines(s.text.cookie, count + 2);
    return true;
}

// A child printed as dump prints it, with leaves standing for its children.
void write_leaves(stream_t &s, val_value_t *child, int32_t start, const val_dump_leaf_t *leaves,
                  size_t count) {
    // The name as print_name writes a plain container's.
    const bool one_piece = s.text.lines && s.text.append && s.d.display == QMX_DISPLAY_MODE_PLAIN &&
                           child->btyp == QMX_BT_CONTAINER;
    if (!one_piece || !put_leaves_piece(s, child, start, leaves, count)) {
        dump_with_leaves(s.d, child, start, s.step, leaves, count);
    }
}

// A finished child of the innermost frame, in its turn; written: its text is already there
// from start. leaves (count of them), when given, stand for the child's children.
void write_child(stream_t &s, val_value_t *child, bool written, size_t start,
                 const val_dump_leaf_t *leaves = nullptr, size_t count = 0) {
    const size_t level = s.frames.size() - 1;
    stream_t::frame_t &f = s.frames.back();
    const bool same_kind = !f.kinds.empty() && val_child_prev_same(child) == f.kinds.back().val;
    if (!written && !same_kind) {
        start = s.text.length(s.text.cookie);
    }
    if (!written && leaves) {
        write_leaves(s, child, start_of(s, level + 1), leaves, count);
    } else if (!written) {
        dump(s.d, child, start_of(s, level + 1), s.step);
    }
    if (!same_kind) {
        f.kinds.push_back({child, level == 0 ? child : nullptr, start});
        return;
    }
    val_value_t *before = f.kinds.back().val;
    f.kinds.back().val = child;
    if (level > 0) {  // the top's children stay for those who look at the reply
        keep_keys(s, level, before);
        val_child_remove(before);
        val_free_value(before);
    }
}

// A finished child of the innermost frame; written: its text is already there from start.
void place_child(stream_t &s, val_value_t *child, bool written, size_t start) {
    const size_t level = s.frames.size() - 1;
    stream_t::frame_t &f = s.frames.back();
    if (!f.held && val_child_next(child) != nullptr) {
        f.held = true;  // its place is before text already written
    }
    if (f.held) {
        if (written) {
            f.kinds.push_back({child, level == 0 ? child : nullptr, start});
        }
        return;
    }
    write_child(s, child, written, start);
}

// The children a value already holds when its header is written (simple ones that waited),
// in their turn; skipped: the element still being read and the child about to be placed.
void catch_up(stream_t &s, const val_value_t *reading, const val_value_t *placing) {
    for (val_value_t *ch = val_child_first(s.frames.back().val); ch;) {
        val_value_t *next = val_child_next(ch);
        if (ch != reading && ch != placing) {
            write_child(s, ch, false, 0);
        }
        ch = next;
    }
}

// The headers from the innermost one written down to the parent of placing, each with the
// children it already holds.
void open_frames(stream_t &s, const val_value_t *placing) {
    while (s.frames.size() < s.walk.size()) {
        const size_t level = s.frames.size();
        open_frame(s, level);
        catch_up(s, level + 1 < s.walk.size() ? s.walk[level + 1] : nullptr, placing);
    }
    s.waiting_in = nullptr;
}

}  // namespace

val_dump_stream_t *val_dump_stream_new(int32_t indent, qmx_display_mode_t display_mode, log_debug_t level,
                                       const val_dump_output_t *out, const val_dump_text_t *text) {
    if (display_mode != QMX_DISPLAY_MODE_PLAIN || !out || !text || !text->length || !text->take_tail ||
        indent < 0) {
        return nullptr;
    }
    auto *s = new (std::nothrow) val_dump_stream_t;
    if (!s) {
        return nullptr;
    }
    s->d.out = val_dump_out::out_t{VAL_DUMP_LOG, level, out, nullptr};
    s->d.display = display_mode;
    s->d.show_defaults = true;
    s->d.one_text = true;
    s->step = indent;
    s->text = *text;
    s->d.out.text = &s->text;
    return s;
}

void val_dump_stream_free(val_dump_stream_t *stream) {
    delete stream;
}

void val_dump_stream_begin(val_dump_stream_t *stream, val_value_t *top) {
    QMX_VOID_IF_MISSING(!stream || !top);
    stream->top = top;
    stream->walk.assign(1, top);
    stream->frames.clear();
    for (freed_keys_t &keys : stream->freed) {
        keys.clear();
    }
    stream->waiting_in = nullptr;
}

void val_dump_stream_enter(val_dump_stream_t *stream, val_value_t *child) {
    QMX_VOID_IF_MISSING(!stream || !child || stream->walk.empty());
    stream->walk.push_back(child);
}

void val_dump_stream_added(val_dump_stream_t *stream, val_value_t *parent, val_value_t *child) {
    QMX_VOID_IF_MISSING(!stream || !parent || !child || stream->walk.size() < 2);
    stream_t &s = *stream;
    s.walk.pop_back();
    if (s.frames.size() > s.walk.size()) {
        const size_t mark = s.frames.back().mark;
        close_frame(s);
        place_child(s, child, true, mark);
        return;
    }
    // The frames from the innermost open one down to the parent; a waiting frame opens none.
    if (!s.frames.empty() && s.frames.back().held) {
        return;
    }
    for (size_t i = s.frames.size(); i < s.walk.size(); ++i) {
        if (!headed_early(s.walk[i])) {
            return;
        }
    }
    if (s.frames.size() < s.walk.size() && !val_btype_is_complex(child->btyp)) {
        if (s.waiting_in != parent) {
            s.waiting_in = parent;
            s.waiting = 0;
        }
        if (++s.waiting <= MAX_WAITING) {
            return;
        }
    }
    open_frames(s, child);
    place_child(s, child, false, 0);
}

boolean val_dump_stream_added_leaves(val_dump_stream_t *stream, val_value_t *parent, val_value_t *child,
                                     const val_dump_leaf_t *leaves, size_t count) {
    QMX_RET_IF_MISSING(!stream || !parent || !child || (count > 0 && !leaves), FALSE);
    stream_t &s = *stream;
    // Written at once by added, its children then freed with it: below the top's own
    // children, with no header of its own yet, in a parent that keeps its order, its place
    // the last, and printed as a name and a block. Asked before anything changes.
    const size_t parent_level = s.walk.size() - 2;
    if (s.walk.size() < 3 || s.walk.back() != child || s.walk[parent_level] != parent ||
        s.frames.size() > parent_level + 1 || (!s.frames.empty() && s.frames.back().held) ||
        val_child_next(child) != nullptr || !headed_early(child) || val_child_first(child) != nullptr ||
        (s.d.out.rec && s.d.out.rec->raw)) {
        return FALSE;
    }
    for (size_t i = s.frames.size(); i <= parent_level; ++i) {
        if (!headed_early(s.walk[i])) {
            return FALSE;
        }
    }
    s.walk.pop_back();
    open_frames(s, child);
    write_child(s, child, false, 0, leaves, count);
    return TRUE;
}

boolean val_dump_stream_added_like(val_dump_stream_t *stream, val_value_t *parent, val_value_t *like,
                                   const val_dump_leaf_t *leaves, size_t count) {
    QMX_RET_IF_MISSING(!stream || !parent || !like || (count > 0 && !leaves), FALSE);
    stream_t &s = *stream;
    // parent's frame is the innermost one and nothing is entered in it, below the top's own
    // children, and like ends the text written there.
    if (s.frames.size() < 2 || s.walk.size() != s.frames.size() || s.walk.back() != parent ||
        s.frames.back().val != parent || s.frames.back().held || s.frames.back().kinds.empty() ||
        s.frames.back().kinds.back().val != like || val_child_next(like) != nullptr ||
        (s.d.out.rec && s.d.out.rec->raw)) {
        return FALSE;
    }
    write_leaves(s, like, start_of(s, s.frames.size()), leaves, count);
    return TRUE;
}

void val_dump_stream_dropped(val_dump_stream_t *stream, val_value_t *child) {
    QMX_VOID_IF_MISSING(!stream || !child || stream->walk.size() < 2);
    stream_t &s = *stream;
    s.walk.pop_back();
    if (s.waiting_in == child) {
        s.waiting_in = nullptr;
    }
    if (s.frames.size() > s.walk.size()) {
        s.text.take_tail(s.text.cookie, s.frames.back().mark, nullptr);
        pop_frame(s);
    }
}

status_t val_dump_stream_admit(val_dump_stream_t *stream, const val_value_t *parent,
                               const val_value_t *entry) {
    QMX_RET_IF_MISSING(!stream || !parent || !entry, ERR_INT_NULL_PTR);
    stream_t &s = *stream;
    // Only the innermost frame can be the parent: entries are freed under open frames alone.
    // Outside threaded mode the whole tree keeps a second entry with the same keys too.
    if (s.frames.empty() || s.frames.back().val != parent || !qmx_get_threaded()) {
        return NO_ERR;
    }
    const size_t level = s.frames.size() - 1;
    if (level >= s.freed.size() || s.freed[level].empty() || !key_text_of(s, entry)) {
        return NO_ERR;
    }
    if (s.freed[level].failed()) {
        return ERR_INT_MALLOC_FAILED;
    }
    return s.freed[level].holds(entry->obj, s.key_text, false) ? ERR_DUPLICATE_ENTRY : NO_ERR;
}

boolean val_dump_stream_follows(const val_dump_stream_t *stream, const val_value_t *top) {
    return stream && top && stream->top == top;
}

boolean val_dump_stream_finish(val_dump_stream_t *stream, val_value_t *top) {
    if (!val_dump_stream_follows(stream, top)) {
        return FALSE;
    }
    stream_t &s = *stream;
    // A walk that ended inside an element: its open values end where the reader left them.
    while (s.frames.size() > 1) {
        close_frame(s);
    }
    if (s.frames.empty()) {
        dump(s.d, top, 0, s.step);
    } else {
        close_frame(s);
    }
    s.top = nullptr;
    s.walk.clear();
    return TRUE;
}
