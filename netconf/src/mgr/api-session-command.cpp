// Command lines and replies: a line runs in the engine on the Session's engine record under the
// API lock; the caller then waits, without it, until the record is idle and the reply the engine
// printed into the response file has been queued by a ResponseCapture. Also the dispatch of
// ready input that the manager's I/O pass calls.

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "api-session.h"
#include "json_parse.h"
#include "log.h"
#include "mgr_io.h"
#include "mgr_not.h"
#include "mgr_rpc.h"
#include "mgr_top.h"
#include "qmx_mem.h"
#include "qrn_run.h"
#include "quarn_reply.h"
#include "server_cb.h"
#include "ses_input.h"
#include "ses_msg.h"
#include "ses_msg_util.h"
#include "session_cb.h"
#include "val.h"
#include "val_dump.h"
#include "xml_rd.h"
#include "xml_util.h"
#include "xml_walk.h"

namespace tesk {

namespace {

using namespace std::chrono_literals;

// The stream the value printer's output callbacks write to, each thread its own: a print may
// run inside another's break (mgr_io_input_break), on the same thread.
thread_local FILE *capture_stream = nullptr;
// The session whose message the printed reply is: the print gives other work its turn now
// and then, as the parse did.
thread_local ses_scb_t *capture_scb = nullptr;
thread_local uint32_t capture_lines = 0;
// The size of the message being dispatched on this thread: the text printed from it takes
// room for about as much at once, since a text grown by doubling is copied whole each time,
// holding the API mutex (only the pages written become resident).
thread_local size_t dispatch_bytes = 0;
// Lines printed between two looks at the clock.
constexpr uint32_t kLinesPerBreakCheck = 256;

// Every state write of a record in the engine's passes wakes the wait for it to be idle; the
// Session's own writes on a caller's thread (a close) do not, and are seen after this long.
constexpr auto kStateRecheck = 100ms;

const char *stateLongName(uint32_t state) {
    static constexpr const char *names[] = {"MGR_IO_ST_NONE",
                                            "MGR_IO_ST_INIT",
                                            "MGR_IO_ST_IDLE",
                                            "MGR_IO_ST_CONNECT",
                                            "MGR_IO_ST_CONN_START",
                                            "MGR_IO_ST_CONN_IDLE",
                                            "MGR_IO_ST_CONN_RPYWAIT",
                                            "MGR_IO_ST_CONN_CANCELWAIT",
                                            "MGR_IO_ST_CONN_CLOSEWAIT",
                                            "MGR_IO_ST_CONN_SHUT",
                                            "MGR_IO_ST_SHUT"};
    return state < std::size(names) ? names[state] : "<unknown>";
}

session_cb_t *recordOf(const mgr_scb_t *mscb) {
    return mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr;
}

bool connected(const Session::rawdata_t &data) {
    const session_cb_t *record = recordOf(data.mscb);
    if (data.closed || !record) {
        return false;
    }
    const mgr_io_state_t state = session_cb_get_state(record);
    return state >= MGR_IO_ST_CONNECT && state <= MGR_IO_ST_CONN_SHUT;
}

// Marks a command as running on the Session for its whole run: replies are queued only then,
// and whatever is left in the queue goes with the command. The queue and the message-ids belong
// to one caller at a time; a second caller is refused rather than handed the first one's reply.
class CommandRun {
public:
    explicit CommandRun(Session::rawdata_t &data) : data_(data) {
        std::lock_guard<std::mutex> hold(data_.responseMutex);
        if (data_.commandRunning) {
            throw StatusFailure("a command is already running on the session", ERR_RESOURCE_IN_USE);
        }
        data_.replyQueue.clear();
        data_.commandRunning = true;
    }
    ~CommandRun() {
        std::lock_guard<std::mutex> hold(data_.responseMutex);
        data_.commandRunning = false;
        data_.replyQueue.clear();
    }
    CommandRun(const CommandRun &) = delete;
    CommandRun &operator=(const CommandRun &) = delete;

private:
    Session::rawdata_t &data_;
};

// The engine's current record while a line runs for another record; restored at the end.
class CurrentSwitch {
public:
    CurrentSwitch(server_cb_t *server, session_cb_t *record) : server_(server) {
        previous_ = get_current_session(server);
        switched_ = previous_ != record;
        if (switched_) {
            set_current_session(server, record);
        }
    }
    ~CurrentSwitch() {
        if (switched_) {
            set_current_session(server_, previous_);
        }
    }
    CurrentSwitch(const CurrentSwitch &) = delete;
    CurrentSwitch &operator=(const CurrentSwitch &) = delete;

private:
    server_cb_t *server_;
    session_cb_t *previous_ = nullptr;
    bool switched_ = false;
};

// The engine's server context of the Session; its manager block must exist too.
server_cb_t *serverOf(const Session::rawdata_t &data) {
    auto lock = api_lock();
    server_cb_t *server = find_server_cb(data.serverToken, FALSE);
    if (!server) {
        throw StatusFailure("no server_cb", ERR_OPERATION_FAILED);
    }
    if (!data.mscb) {
        throw StatusFailure("no session_cb", ERR_OPERATION_FAILED);
    }
    return server;
}

// Runs the line in the engine under the API lock. andReply: as the engine's current session,
// with the record keeping the reply's value.
void runLine(Session::rawdata_t &data, server_cb_t *server, const char *line, uint32_t runFlag,
             bool andReply) {
    const std::unique_ptr<xmlChar, void (*)(void *)> copy(xml_strdup(reinterpret_cast<const xmlChar *>(line)),
                                                          qmx_mem_free);
    if (!copy) {
        throw StatusFailure(ERR_INT_MALLOC_FAILED);
    }
    auto lock = api_lock();
    session_cb_t *record = recordOf(data.mscb);
    status_t res = ERR_OPERATION_FAILED;
    if (record && andReply) {
        const CurrentSwitch current(server, record);
        session_cb_drop_kept_reply(record);
        res = quarn_run_line(server, record, copy.get(), runFlag);
    } else if (record) {
        res = quarn_run_line(server, record, copy.get(), runFlag);
    }
    if (res != NO_ERR) {
        throw StatusFailure(res);
    }
}

// Whether the line's request ended by its time-out.
bool timedOut(const Session::rawdata_t &data) {
    auto lock = api_lock();
    const session_cb_t *record = recordOf(data.mscb);
    return record && record->timed_out;
}

// Takes the entries of the line's requests off the queue into the result, in slices. A line
// that sent a request and got neither an entry nor a recorded reply was not answered: its
// request timed out (368).
void awaitReply(const Session &session, uint32_t messageId, std::chrono::milliseconds slice,
                Session::reply_t &result) {
    Session::rawdata_t &data = *session.data();
    const uint32_t planned = messageId;
    Token expected(data.name, std::to_string(messageId));
    result.token = Token();
    result.id = xstring(std::to_string(messageId));
    result.text = xstring("");
    result.error = false;
    bool took = false;
    std::unique_lock<std::mutex> hold(data.responseMutex);
    while (data.mscb) {
        uint32_t snapshot = mgr_scb_next_id(data.mscb);
        auto arrived = [&] {
            const size_t before = data.replyQueue.size();
            const bool done = session._replyArrived(expected, result, messageId, snapshot);
            took = took || data.replyQueue.size() < before;
            return done;
        };
        if (data.responseCondition.wait_until(hold, std::chrono::steady_clock::now() + slice, arrived)) {
            break;
        }
    }
    const bool sent = data.mscb && mgr_scb_next_id(data.mscb) != planned;
    const bool recorded = data.recording && data.lastReply.isValid();
    const bool unanswered = data.responseFile && sent && !took && !recorded;
    hold.unlock();
    if (unanswered) {
        // A session the server dropped leaves its request unanswered at once; the caller must
        // be able to tell a lost device from a slow one. A time-out that ended the session
        // (an HTTP connection cannot outlive one) is still a time-out. (The API lock comes
        // before the response mutex, hence the checks only now.)
        if (!timedOut(data)) {
            session._checkValid();
        }
        throw StatusFailure("request to server timed out", ERR_TIMEOUT_OCCURRED);
    }
}

// The steps common to rawCommand and rawCommandAndReply.
void runAndWait(const Session &session, const xstring &line, uint32_t runFlag, bool andReply,
                std::chrono::milliseconds slice, Session::reply_t &result) {
    session._checkValid();
    const std::string text = line.str();  // a null line throws here
    const size_t start = text.find_first_not_of(" \t\n\r");
    if (start == std::string::npos) {
        throw StatusFailure("empty command", ERR_AMBIGUOUS_COMMAND);
    }
    Session::rawdata_t &data = *session.data();
    server_cb_t *server = serverOf(data);
    // Claimed before the idle wait: a second caller learns at once that the Session is taken,
    // instead of waiting out the first one's request.
    const CommandRun running(data);
    // The record's kept value is this caller's only while the Session is claimed.
    try {
        session._waitForIdle();
        const uint32_t messageId = mgr_scb_next_id(data.mscb);
        runLine(data, server, text.c_str() + start, runFlag, andReply);
        session._waitForIdle();
        awaitReply(session, messageId, slice, result);
        if (andReply) {
            auto lock = api_lock();
            if (connected(data)) {
                result.value = session_cb_take_kept_reply(recordOf(data.mscb));
            }
        }
    } catch (...) {
        if (andReply) {
            // The record keeps no value for a later line's reply.
            auto lock = api_lock();
            if (session_cb_t *record = recordOf(data.mscb)) {
                val_free_value(session_cb_take_kept_reply(record));
            }
        }
        throw;
    }
}

}  // namespace

// ---- the capture output callbacks

namespace {

// The printer hands nearly every piece of text over as "%s": a large reply has millions of
// them, so those skip the format parser and the stream's lock (one thread writes the stream).
void capture_vprintf(const char *format, va_list args) {
    if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
        fputs_unlocked(va_arg(args, const char *), capture_stream);
        return;
    }
    std::vfprintf(capture_stream, format, args);
}

}  // namespace

void capture_printf(const char *format, ...) {
    if (!capture_stream) {
        return;
    }
    va_list args;
    va_start(args, format);
    capture_vprintf(format, args);
    va_end(args);
}

void capture_printf_cookie(log_debug_t cookie, const char *format, ...) {
    (void)cookie;
    if (!capture_stream) {
        return;
    }
    va_list args;
    va_start(args, format);
    capture_vprintf(format, args);
    va_end(args);
}

void capture_indent(log_debug_t cookie, int32_t count) {
    (void)cookie;
    if (!capture_stream || count < 0) {
        return;
    }
    // A large reply has an indent on each of its many lines: one write per run of blanks, not
    // one locked call per blank.
    static constexpr char kBlanks[] = "                                                                ";
    constexpr int32_t kRun = sizeof kBlanks - 1;
    putc_unlocked('\n', capture_stream);
    for (int32_t left = count; left > 0; left -= kRun) {
        fwrite_unlocked(kBlanks, 1, static_cast<size_t>(std::min(left, kRun)), capture_stream);
    }
    if (capture_scb && ++capture_lines % kLinesPerBreakCheck == 0) {
        mgr_io_input_break(capture_scb);
    }
}

// ---- running lines

Session::reply_t Session::rawCommand(const xstring &line, uint32_t runFlag) const {
    reply_t result;
    runAndWait(*this, line, runFlag, false, 1000ms, result);
    return result;
}

Session::reply_t *Session::rawCommandAndReply(const xstring &line, uint32_t runFlag) const {
    reply_t *result = _newReply();
    if (!result) {
        throw StatusFailure(ERR_INT_MALLOC_FAILED);
    }
    try {
        runAndWait(*this, line, runFlag, true, 50ms, *result);
    } catch (...) {
        freeReply(result);
        throw;
    }
    return result;
}

RecordedSessionObject Session::_rawCommandReturningObject(const xstring &line, uint32_t runFlag) const {
    RecordedSessionObject result;
    if (!data_) {
        return result;
    }
    {
        std::lock_guard<std::mutex> hold(data_->responseMutex);
        if (data_->recording) {
            return result;
        }
        data_->lastReply = RecordedSessionObject();
        data_->recording = true;
    }
    reply_t reply;
    try {
        reply = rawCommand(line, runFlag);
    } catch (...) {
        std::lock_guard<std::mutex> hold(data_->responseMutex);
        data_->recording = false;
        data_->lastReply = RecordedSessionObject();
        throw;
    }
    std::lock_guard<std::mutex> hold(data_->responseMutex);
    data_->recording = false;
    std::swap(result, data_->lastReply);
    if (reply.error) {
        throw StatusFailure("_rawCommandReturningObject failed", ERR_OPERATION_FAILED);
    }
    return result;
}

uint32_t Session::_waitForIdle() const {
    for (;;) {
        uint64_t seen = 0;
        if (data_) {
            // Read before the state: a write after the read below moves the count past it.
            std::lock_guard<std::mutex> hold(data_->stateMutex);
            seen = data_->stateChanges;
        }
        mgr_io_state_t state = MGR_IO_ST_NONE;
        {
            auto lock = api_lock();
            const session_cb_t *record = data_ ? recordOf(data_->mscb) : nullptr;
            if (!record) {
                throw StatusFailure("Invalid session state", ERR_OPERATION_FAILED);
            }
            state = session_cb_get_state(record);
        }
        switch (state) {
            case MGR_IO_ST_IDLE:
            case MGR_IO_ST_CONN_IDLE:
                return state;
            case MGR_IO_ST_CONN_RPYWAIT:
            case MGR_IO_ST_CONN_CANCELWAIT:
            case MGR_IO_ST_CONN_CLOSEWAIT: {
                std::unique_lock<std::mutex> hold(data_->stateMutex);
                data_->stateCondition.wait_for(hold, kStateRecheck,
                                               [&] { return data_->stateChanges != seen; });
                break;
            }
            default:
                throw StatusFailure(std::string("Invalid session state ") + stateLongName(state),
                                    ERR_OPERATION_FAILED);
        }
    }
}

bool Session::_replyArrived(Token &expected, reply_t &result, uint32_t &messageId, uint32_t &snapshot) const {
    if (data_->replyQueue.empty()) {
        return true;
    }
    reply_t entry = std::move(data_->replyQueue.front());
    data_->replyQueue.pop_front();
    if (entry.token != expected) {
        val_free_value(entry.value);
        return false;
    }
    const bool resultEmpty = result.text.isNull() || result.text.empty();
    const bool takeIt =
        (entry.error && !result.error) || (entry.error == result.error && !entry.text.empty() && resultEmpty);
    if (takeIt) {
        val_free_value(result.value);
        result.token = entry.token;
        result.id = entry.id;
        result.text = std::move(entry.text);
        result.error = entry.error;
        result.value = entry.value;
    } else {
        val_free_value(entry.value);
    }
    if (!data_->mscb || mgr_scb_next_id(data_->mscb) == snapshot) {
        return true;
    }
    messageId = snapshot;
    snapshot = mgr_scb_next_id(data_->mscb);
    expected = Token(data_->name, std::to_string(messageId));
    return false;
}

void Session::_stateChanged() const {
    if (!data_) {
        return;
    }
    std::lock_guard<std::mutex> hold(data_->stateMutex);
    ++data_->stateChanges;
    data_->stateCondition.notify_all();
}

bool Session::_recordReply(val_value_t *value) const {
    if (!data_) {
        return false;
    }
    std::lock_guard<std::mutex> hold(data_->responseMutex);
    if (data_->recording) {
        data_->lastReply = RecordedSessionObject(value, RecordedSessionObject());
    }
    return data_->recording;
}

// ---- ResponseCapture

ResponseCapture::ResponseCapture(const Session &session, uint32_t mode) {
    if (!session.data()) {
        return;
    }
    mode_ = mode;
    session_ = session;
    lock_ = std::unique_lock<std::mutex>(session_.data()->responseMutex);
    file_ = session_.data()->responseFile;
    if (file_) {
        std::rewind(file_);
    }
}

ResponseCapture::~ResponseCapture() {
    if (lock_.owns_lock()) {
        lock_.unlock();
    }
    session_ = Session();
}

namespace {

// Leading and trailing newlines go, of a printed or captured text.
void trimNewlines(xstring::container_type &chars) {
    const auto notNewline = [](char c) { return c != '\n'; };
    const auto last = std::find_if(chars.rbegin(), chars.rend(), notNewline).base();
    chars.erase(last, chars.end());
    chars.erase(chars.begin(), std::find_if(chars.begin(), chars.end(), notNewline));
}

// The text the file holds, leading and trailing newlines removed, read once into the string
// the caller gets (a reply of megabytes is not copied again on its way); null when the file
// holds nothing. Room for the terminating NUL is kept, so that c_str copies nothing.
xstring capturedText(FILE *file) {
    const long length = std::ftell(file);
    if (length <= 0) {
        return xstring(nullptr);
    }
    xstring text;
    xstring::container_type &chars = text.container();
    chars.reserve(static_cast<size_t>(length) + 1);
    chars.resize(static_cast<size_t>(length));
    std::rewind(file);
    chars.resize(std::fread(chars.data(), 1, chars.size(), file));
    trimNewlines(chars);
    return text;
}

// The memory stream's writes: appended to the characters it was opened on.
ssize_t appendChars(void *cookie, const char *buffer, size_t size) {
    auto *chars = static_cast<xstring::container_type *>(cookie);
    size_t skip = 0;
    // The leading newlines are not kept, and not moved out of the way afterwards either.
    while (chars->empty() && skip < size && buffer[skip] == '\n') {
        ++skip;
    }
    try {
        chars->insert(chars->end(), buffer + skip, buffer + size);
    } catch (...) {
        return 0;  // the stream reports the write as failed
    }
    return static_cast<ssize_t>(size);
}

// The text as a caller gets it: no leading or trailing newlines, room for the NUL (that c_str
// adds); null when nothing was printed.
xstring finishedText(xstring &text) {
    xstring::container_type &chars = text.container();
    if (chars.empty()) {
        return xstring(nullptr);
    }
    trimNewlines(chars);
    if (chars.capacity() == chars.size()) {
        chars.reserve(chars.size() + 1);
    }
    return std::move(text);
}

// The value as the capture output callbacks print it, written straight into the text a
// caller gets (no file between, read back in one piece); null when nothing was printed. scb:
// the session whose message is dispatched, which lets other work through while it prints.
xstring printedText(val_value_t *value, bool raw, ses_scb_t *scb, uint32_t displayMode) {
    xstring text;
    xstring::container_type &chars = text.container();
    if (scb) {
        chars.reserve(dispatch_bytes + dispatch_bytes / 2);
        qmx_mem_prefer_huge_pages(chars.data(), chars.capacity());
    }
    static constexpr cookie_io_functions_t kAppend{nullptr, appendChars, nullptr, nullptr};
    FILE *stream = fopencookie(&chars, "w", kAppend);
    if (!stream) {
        throw StatusFailure(ERR_INT_MALLOC_FAILED);
    }
    constexpr size_t kStreamBuffer = size_t{64} << 10;
    std::setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
    FILE *const outerStream = capture_stream;
    ses_scb_t *const outerScb = capture_scb;
    capture_stream = stream;
    capture_scb = scb;
    const val_dump_output_t out{capture_printf_cookie, capture_printf, capture_indent, raw ? TRUE : FALSE,
                                stream};
    dump_value(value, 0, 2, VAL_DUMP_LOG, static_cast<qmx_display_mode_t>(displayMode), FALSE, FALSE, FALSE,
               FALSE, TRUE, LOG_DEBUG_INFO, &out, FALSE);
    capture_stream = outerStream;
    capture_scb = outerScb;
    const bool written = std::fclose(stream) == 0;
    if (!written) {
        throw StatusFailure(ERR_INT_MALLOC_FAILED);
    }
    return finishedText(text);
}

// The text of a reply that a command waits for as text alone (its value neither kept nor
// recorded), printed while the reply is parsed: each finished part of its data is written and
// freed, so that a large reply's tree and its text never exist whole at the same time. The
// text is the same as the finished tree's print. Follows a NETCONF <rpc-reply> or a RESTCONF
// response's body, XML or JSON. Lives on the thread for one message's dispatch.
class ReplyStream {
public:
    ReplyStream(ses_scb_t *scb, size_t bytes) : scb_(scb) {
        text_.container().reserve(bytes + bytes / 2);
        // Huge pages pay only for a text of many of them, where the count of faults counts:
        // for a text of a few, each one's zeroing of 2 MB and the compaction it may wait for
        // cost more than the small faults they save (a 12 MB JSON body's text alone came in
        // 0.071 s instead of 0.085 s, medians of 16 runs beside python's json).
        if (text_.container().capacity() >= kHugeText) {
            qmx_mem_prefer_huge_pages(text_.container().data(), text_.container().capacity());
        }
        static constexpr cookie_io_functions_t kAppend{nullptr, writeFile, nullptr, nullptr};
        file_ = fopencookie(this, "w", kAppend);
        if (!file_) {
            return;
        }
        // Unbuffered: what goes through the file lands in the text at once, in its place.
        std::setvbuf(file_, nullptr, _IONBF, 0);
        out_.fp = file_;
        const val_dump_text_t text{this, length, takeTail, appendPiece, linesWritten, room};
        stream_ = val_dump_stream_new(2, QMX_DISPLAY_MODE_PLAIN, LOG_DEBUG_INFO, &out_, &text);
        if (!stream_) {
            return;
        }
        outerSink_ = xml_walk_set_sink(&sink_);
        outerJsonSink_ = json_parse_set_sink(&jsonSink_);
        outerStream_ = current;
        current = this;
        installed_ = true;
    }
    ~ReplyStream() {
        if (installed_) {
            xml_walk_set_sink(outerSink_);
            json_parse_set_sink(outerJsonSink_);
            current = outerStream_;
        }
        val_dump_stream_free(stream_);
        if (file_) {
            std::fclose(file_);
        }
    }
    ReplyStream(const ReplyStream &) = delete;
    ReplyStream &operator=(const ReplyStream &) = delete;

    // The thread's stream following value's parse, if any.
    static ReplyStream *following(const val_value_t *value) {
        return current && val_dump_stream_follows(current->stream_, value) ? current : nullptr;
    }

    // The rest of the text written; the whole text.
    xstring finish(val_value_t *top) {
        {
            const Capturing capturing(*this);
            val_dump_stream_finish(stream_, top);
        }
        flush();
        if (failed_ || std::ferror(file_)) {
            throw StatusFailure(ERR_INT_MALLOC_FAILED);
        }
        return finishedText(text_);
    }

private:
    // The stream's output callbacks, and the capture output callbacks, write here while the
    // stream prints.
    class Capturing {
    public:
        explicit Capturing(ReplyStream &stream)
            : stream_(capture_stream), scb_(capture_scb), printing_(printing) {
            capture_stream = stream.file_;
            capture_scb = stream.scb_;
            printing = &stream;
        }
        ~Capturing() {
            capture_stream = stream_;
            capture_scb = scb_;
            printing = printing_;
        }
        Capturing(const Capturing &) = delete;
        Capturing &operator=(const Capturing &) = delete;

    private:
        FILE *stream_;
        ses_scb_t *scb_;
        ReplyStream *printing_;
    };

    // The text goes straight into the characters, without a stream between: the stream's
    // bookkeeping asks for the text's length and takes text back for nearly every entry. A
    // reply of a million leaves is some ten million small pieces, so they gather in a block of
    // the stream's own and join the characters a block at a time. The leading newlines are not
    // kept, as the file's writes do not keep them.
    void append(const char *text, size_t len) {
        if (staged_ == 0 && text_.container().empty()) {
            while (len > 0 && *text == '\n') {
                ++text;
                --len;
            }
        }
        if (len > kStage - staged_) {
            flush();
            if (len >= kStage) {
                insert(text, len);
                return;
            }
        }
        qmx_mem_copy_short(stage_ + staged_, text, len);
        staged_ += len;
    }
    void insert(const char *text, size_t len) {
        xstring::container_type &chars = text_.container();
        try {
            chars.insert(chars.end(), text, text + len);
        } catch (...) {
            failed_ = true;
        }
    }
    void flush() {
        insert(stage_, staged_);
        staged_ = 0;
    }
    static ssize_t writeFile(void *cookie, const char *buffer, size_t size) {
        static_cast<ReplyStream *>(cookie)->append(buffer, size);
        return static_cast<ssize_t>(size);
    }
    static void vprint(const char *format, va_list args) {
        ReplyStream *self = printing;
        if (!self) {
            return;
        }
        if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
            const char *text = va_arg(args, const char *);
            self->append(text, std::strlen(text));
            return;
        }
        char small[256];
        va_list again;
        va_copy(again, args);
        const int n = std::vsnprintf(small, sizeof small, format, args);
        if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
            self->append(small, static_cast<size_t>(n));
        } else if (n > 0) {
            std::string big(static_cast<size_t>(n) + 1, '\0');
            std::vsnprintf(big.data(), big.size(), format, again);
            self->append(big.data(), static_cast<size_t>(n));
        }
        va_end(again);
    }
    static void print(log_debug_t level, const char *format, ...) {
        (void)level;
        va_list args;
        va_start(args, format);
        vprint(format, args);
        va_end(args);
    }
    static void printError(const char *format, ...) {
        va_list args;
        va_start(args, format);
        vprint(format, args);
        va_end(args);
    }
    static void lineStart(log_debug_t level, int32_t count) {
        (void)level;
        ReplyStream *self = printing;
        if (!self || count < 0) {
            return;
        }
        static constexpr char kLine[] = "\n                                                                ";
        constexpr int32_t kRun = sizeof kLine - 2;
        self->append(kLine, static_cast<size_t>(std::min(count, kRun)) + 1);
        for (int32_t left = count - kRun; left > 0; left -= kRun) {
            self->append(kLine + 1, static_cast<size_t>(std::min(left, kRun)));
        }
        if (capture_scb && ++capture_lines % kLinesPerBreakCheck == 0) {
            mgr_io_input_break(capture_scb);
        }
    }

    static void appendPiece(void *cookie, const char *text, size_t len) {
        static_cast<ReplyStream *>(cookie)->append(text, len);
    }
    // The stage's room for a piece of the text, where the text has begun (its leading
    // newlines are not kept, which append sees to) and the piece fits in a stage.
    static char *room(void *cookie, size_t len) {
        auto *self = static_cast<ReplyStream *>(cookie);
        if ((self->staged_ == 0 && self->text_.container().empty()) || len > kStage) {
            return nullptr;
        }
        if (len > kStage - self->staged_) {
            self->flush();
        }
        char *at = self->stage_ + self->staged_;
        self->staged_ += len;
        return at;
    }
    // Line starts written in the pieces, as lineStart writes them: counted as it counts them.
    static void linesWritten(void *cookie, size_t count) {
        (void)cookie;
        if (!capture_scb) {
            return;
        }
        const uint32_t before = capture_lines;
        capture_lines += static_cast<uint32_t>(count);
        if (before / kLinesPerBreakCheck != capture_lines / kLinesPerBreakCheck) {
            mgr_io_input_break(capture_scb);
        }
    }
    static size_t length(void *cookie) {
        auto *self = static_cast<ReplyStream *>(cookie);
        return self->text_.container().size() + self->staged_;
    }
    static void takeTail(void *cookie, size_t from, std::string *tail) {
        auto *self = static_cast<ReplyStream *>(cookie);
        self->flush();
        xstring::container_type &chars = self->text_.container();
        from = std::min(from, chars.size());
        if (tail) {
            tail->assign(chars.begin() + static_cast<std::ptrdiff_t>(from), chars.end());
        }
        chars.resize(from);
    }
    // Only a reply to a request the engine sent for a command line, read on this session: the
    // body of an HTTP response, whatever its top, or a NETCONF <rpc-reply> (startnode, which a
    // JSON body has none of).
    static bool begin(void *cookie, val_value_t *top, const xml_node_t *startnode) {
        auto *self = static_cast<ReplyStream *>(cookie);
        const mgr_rpc_req_t *req = mgr_rpc_parsed_request();
        if (self->bound_ || !req || req->replycb != quarn_reply) {
            return false;
        }
        const ses_protocol_t protocol = ses_get_protocol(self->scb_);
        const bool body = protocol == QMX_PROTO_RESTCONF || protocol == QMX_PROTO_YANGAPI;
        if (!body && (!startnode || !startnode->elname ||
                      xmlStrcmp(startnode->elname, reinterpret_cast<const xmlChar *>("rpc-reply")) != 0)) {
            return false;
        }
        self->bound_ = true;
        val_dump_stream_begin(self->stream_, top);
        return true;
    }
    static bool beginBody(void *cookie, val_value_t *top) { return begin(cookie, top, nullptr); }
    static void enter(void *cookie, val_value_t *child) {
        val_dump_stream_enter(static_cast<ReplyStream *>(cookie)->stream_, child);
    }
    static void added(void *cookie, val_value_t *parent, val_value_t *child) {
        auto *self = static_cast<ReplyStream *>(cookie);
        const Capturing capturing(*self);
        val_dump_stream_added(self->stream_, parent, child);
    }
    static void dropped(void *cookie, val_value_t *parent, val_value_t *child) {
        (void)parent;
        auto *self = static_cast<ReplyStream *>(cookie);
        const Capturing capturing(*self);
        val_dump_stream_dropped(self->stream_, child);
    }
    static bool addedLeaves(void *cookie, val_value_t *parent, val_value_t *child,
                            const val_dump_leaf_t *leaves, size_t count) {
        auto *self = static_cast<ReplyStream *>(cookie);
        const Capturing capturing(*self);
        return val_dump_stream_added_leaves(self->stream_, parent, child, leaves, count);
    }
    static bool addedLike(void *cookie, val_value_t *parent, val_value_t *like, const val_dump_leaf_t *leaves,
                          size_t count) {
        auto *self = static_cast<ReplyStream *>(cookie);
        const Capturing capturing(*self);
        return val_dump_stream_added_like(self->stream_, parent, like, leaves, count);
    }
    static status_t admit(void *cookie, const val_value_t *parent, const val_value_t *entry) {
        return val_dump_stream_admit(static_cast<ReplyStream *>(cookie)->stream_, parent, entry);
    }

    static thread_local ReplyStream *current;
    static thread_local ReplyStream *printing;

    ses_scb_t *scb_;
    xstring text_;
    FILE *file_ = nullptr;
    val_dump_stream_t *stream_ = nullptr;
    val_dump_output_t out_{print, printError, lineStart, FALSE, nullptr};
    const xml_walk_sink_t sink_{scb_, this, begin, enter, added, dropped, admit};
    const json_parse_sink_t jsonSink_{scb_,    this,  beginBody,   enter,    added,
                                      dropped, admit, addedLeaves, addedLike};
    const xml_walk_sink_t *outerSink_ = nullptr;
    const json_parse_sink_t *outerJsonSink_ = nullptr;
    ReplyStream *outerStream_ = nullptr;
    bool installed_ = false;
    bool bound_ = false;
    bool failed_ = false;  // memory ran out for the text
    static constexpr size_t kStage = size_t{16} << 10;
    static constexpr size_t kHugeText = size_t{64} << 20;
    size_t staged_ = 0;
    char stage_[kStage];
};

thread_local ReplyStream *ReplyStream::current = nullptr;
thread_local ReplyStream *ReplyStream::printing = nullptr;

// A reply to this Session's command would be printed and then dropped: its text can be
// printed while it is read.
bool wantsTextAlone(Session::rawdata_t &data) {
    const session_cb_t *record = recordOf(data.mscb);
    if (!record || record->keep_reply) {
        return false;
    }
    // A reply a pending assignment stores ("$r = get-config ...", "@f.xml = ...") is wanted whole.
    if (const server_cb_t *server_cb = record->server_cb;
        server_cb && (server_cb->result_name || server_cb->result_filename)) {
        return false;
    }
    const std::lock_guard<std::mutex> hold(data.responseMutex);
    return data.commandRunning && !data.recording;
}

}  // namespace

xstring ResponseCapture::deliver(bool error, const xstring &messageId) {
    return handOver(error, messageId, true, nullptr);
}

xstring ResponseCapture::handOver(bool error, const xstring &messageId, bool keepText, xstring *printed) {
    xstring text(nullptr);
    if (!session_.data()) {
        return text;
    }
    Session::rawdata_t &data = *session_.data();
    Session::reply_t entry{Token(), messageId, xstring(""), error, nullptr};
    if (!messageId.isNull()) {
        entry.token = Token(data.name, messageId.str());
    }
    if (printed) {
        text = std::move(*printed);
    } else if (file_) {
        text = capturedText(file_);
    }
    if (mode_ == kReply) {
        if (!messageId.isNull() && data.commandRunning) {
            if (!text.isNull()) {
                entry.text = keepText ? text : std::move(text);
            }
            data.replyQueue.push_back(std::move(entry));
            data.responseCondition.notify_all();
        }
    } else if (!text.isNull() && !text.empty()) {
        session_._dispatchNotificationText(text);
    }
    return keepText ? text : xstring(nullptr);
}

xstring ResponseCapture::deliverValue(val_value_t *value, bool raw, bool error, const xstring &messageId,
                                      bool keepText, uint32_t displayMode) {
    // The value is printed into a string of its own: a Session without a response file (the
    // default session) reads its variables through here too.
    if (!value || !session_.data()) {
        return xstring(nullptr);
    }
    // The print needs no lock of the Session's: a thread given the API mutex during the
    // print's breaks may want it.
    const Session::rawdata_t &data = *session_.data();
    lock_.unlock();
    xstring printed;
    try {
        if (ReplyStream *stream = ReplyStream::following(value);
            stream && !raw && displayMode == QMX_DISPLAY_MODE_PLAIN) {
            printed = stream->finish(value);
        } else {
            printed =
                printedText(value, raw, data.mscb && data.mscb->parse_busy ? data.scb : nullptr, displayMode);
        }
    } catch (...) {
        lock_.lock();
        throw;
    }
    lock_.lock();
    return handOver(error, messageId, keepText, &printed);
}

// ---- ready input and output

namespace {

// Points the session's XML reader at its first message; the first message makes the reader.
status_t pointReader(ses_scb_t *scb) {
    if (scb->reader != nullptr) {
        return xml_reset_reader_for_session(ses_read_cb, nullptr, scb, scb->reader);
    }
    return xml_get_reader_for_session(ses_read_cb, nullptr, scb, &scb->reader);
}

// An event stream's response head is framed before its events, but the framing reads the
// stream from then on: the head still goes to its request, the events are documents.
bool isHttpResponse(const ses_msg_t *msg) {
    const auto *buff = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ);
    return buff != nullptr && buff->bufflen >= 5 && std::memcmp(buff->buff, "HTTP/", 5) == 0;
}

// The dispatch of the message's kind; TRUE when the message was consumed.
boolean dispatchReady(ses_scb_t *scb, ses_msg_t *msg) {
    const status_t res = pointReader(scb);
    const ses_protocol_t protocol = ses_get_protocol(scb);
    if ((protocol == QMX_PROTO_RESTCONF || protocol == QMX_PROTO_YANGAPI) &&
        (!scb->sse_input || isHttpResponse(msg))) {
        return mgr_top_dispatch_http_msg(scb, msg);
    }
    if (res != NO_ERR) {
        log_error("\nReset xmlreader failed for session");
        scb->state = SES_ST_SHUTDOWN_REQ;
        return TRUE;
    }
    if (protocol == QMX_PROTO_UDP_NOTIF) {
        // Dropped rather than thrown: a message left in the queue would block the session's next.
        log_error("\nError: message on UDP-Notif session %u dropped (%s)", scb->sid,
                  status_text(ERR_OPERATION_NOT_SUPPORTED));
        return TRUE;
    }
    if (msg->encoding == QMX_MSG_ENC_CBOR) {
        log_info("\nGot binary message on session %u but YANG CBOR code not present", scb->sid);
        return TRUE;
    }
    if (msg->encoding == QMX_MSG_ENC_JSON) {
        obj_template_t *notobj = mgr_not_get_obj();
        return notobj != nullptr ? mgr_top_dispatch_json_msg(scb, msg, notobj) : TRUE;
    }
    return mgr_top_dispatch_msg(scb);
}

// Marks the session's manager block busy while its message is dispatched; the mark goes with
// the dispatch, unless the block went with it.
class ParseBusy {
public:
    ParseBusy(const Session::rawdata_t &data, mgr_scb_t *mscb) : data_(data), mscb_(mscb) {
        mscb_->parse_busy = TRUE;
    }
    ~ParseBusy() {
        if (data_.mscb == mscb_) {
            mscb_->parse_busy = FALSE;
        }
    }
    ParseBusy(const ParseBusy &) = delete;
    ParseBusy &operator=(const ParseBusy &) = delete;

private:
    const Session::rawdata_t &data_;
    mgr_scb_t *mscb_;
};

}  // namespace

bool Session::_processFirstReady() {
    auto lock = api_lock();
    ses_ready_t *ready = ses_msg_take_inready(FALSE);
    if (ready == nullptr) {
        return false;
    }
    const uint32_t sid = ready->sid;
    const Session session = lookup(sid);
    if (!session.data() || !session.isValid() || !session.data()->scb || session.data()->scb->closed) {
        return false;
    }
    ses_scb_t *scb = session.data()->scb;
    mgr_scb_t *mscb = session.data()->mscb;
    log_debug2("\napi-session: msg ready for session");
    if (scb->state > SES_ST_IN_MSG || (mscb != nullptr && mscb->parse_busy)) {
        // A session whose message a pass further out is parsing is queued again by that pass.
        return true;
    }
    auto *msg = dlq_firstRec<ses_msg_t>(&scb->msgQ);
    if (msg == nullptr || !msg->ready) {
        log_error("\napi-session: ready Q message not correct");
        QMX_INTERNAL_ERROR();
        return false;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        const std::string heading = "Incoming msg for session " + std::to_string(sid);
        ses_msg_dump(LOG_DEBUG_DEBUG2, msg, reinterpret_cast<const xmlChar *>(heading.c_str()));
    }
    boolean consumed = FALSE;
    if (mscb != nullptr) {
        // Other sessions may have their turn during the parse: this one's input waits for it.
        const ParseBusy busy(*session.data(), mscb);
        size_t bytes = 0;
        for (const auto *buff = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ); buff; buff = dlq_nextRec(buff)) {
            bytes += buff->bufflen;
        }
        const size_t outerBytes = dispatch_bytes;
        dispatch_bytes = bytes;
        std::unique_ptr<ReplyStream> stream;
        if (wantsTextAlone(*session.data())) {
            stream = std::make_unique<ReplyStream>(scb, bytes);
        }
        consumed = dispatchReady(scb, msg);
        stream.reset();
        dispatch_bytes = outerBytes;
    }
    // A handler may have ended the session: then this handle is the last one, and its messages
    // go with it when it goes.
    const Session after = lookup(sid);
    if (after != session || session.data().use_count() <= 2 || session.data()->scb != scb) {
        log_debug2("\napi-session: mgrses[sid] for sid: %u is already set to NULL", sid);
        return true;
    }
    dlq_remove(&msg->qhdr);
    if (!consumed) {
        ses_msg_free_msg(nullptr, msg);
        return true;
    }
    ses_msg_free_msg(scb, msg);
    const auto *next = dlq_firstRec<ses_msg_t>(&scb->msgQ);
    if (next != nullptr && next->ready) {
        ses_msg_make_inready(scb);
    }
    return true;
}

uint32_t Session::_collectOutReady(std::vector<int32_t> &fds, int32_t &highest) {
    static constexpr size_t kMaxDescriptors = 64;
    auto lock = api_lock();
    fds.clear();
    for (const ses_ready_t *entry = ses_msg_take_outready(); entry; entry = ses_msg_take_outready()) {
        const Session session = lookup(entry->sid);
        const ses_scb_t *scb = session.data() ? session.data()->scb : nullptr;
        if (!scb || !session.isValid() || scb->state > SES_ST_IN_MSG || fds.size() == kMaxDescriptors ||
            std::find(fds.begin(), fds.end(), scb->fd) != fds.end()) {
            continue;
        }
        fds.push_back(scb->fd);
        highest = std::max(highest, scb->fd);
    }
    return static_cast<uint32_t>(fds.size());
}

ses_scb_t *Session::_takeOutReady() {
    auto lock = api_lock();
    const ses_ready_t *entry = ses_msg_take_outready();
    if (!entry) {
        log_info("\nGot outready for invalid session ID %u", 0u);
        return nullptr;
    }
    const Session session = lookup(entry->sid);
    ses_scb_t *scb = session.data() ? session.data()->scb : nullptr;
    if (!scb || !session.isValid() || scb->state > SES_ST_IN_MSG) {
        log_info("\nGot outready for invalid session ID %u", entry->sid);
        return nullptr;
    }
    return scb;
}

}  // namespace tesk
