// Message buffers: the per-session cache and its limits, the message pool, the ready queues,
// the framing written into the reserved header room, and the bytes that reach a socket in
// direct-send and queued mode.

#include "ses_msg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ses.h"
#include "ses_msg_out.h"
#include "ses_msg_util.h"
#include "support/test_util.h"

namespace {

using tesk_test::X;

// A normal session writing into one end of a socket pair; the test reads the other end.
class WireSession {
public:
    // gtest's ASSERT macros return from the function, which a constructor can't do, so a failed
    // socketpair is only recorded here. Only sv_[0] goes to the session; the test keeps sv_[1] as
    // the peer.
    WireSession() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
        scb_ = ses_new_scb();
        scb_->type = SES_TYP_NORMAL;
        scb_->state = SES_ST_IDLE;
        scb_->sid = 42;
        scb_->fd = sv_[0];
    }
    ~WireSession() {
        // The session owns its descriptor, so closing sv_[0] here as well would be a double close.
        // Only the peer end is left to this destructor.
        ses_free_scb(scb_);  // closes sv_[0]
        if (sv_[1] >= 0) {
            ::close(sv_[1]);
        }
    }
    // A copy would free the same scb and close the same peer descriptor a second time.
    WireSession(const WireSession &) = delete;
    WireSession &operator=(const WireSession &) = delete;
    ses_scb_t *scb() { return scb_; }
    // Everything the peer can read now.
    std::string read_all() {
        std::string out;
        char buf[4096];
        // MSG_DONTWAIT turns a drained socket into -1 instead of a hang, and a closed one gives 0;
        // both end the loop. Binary data is kept intact because the append goes by length.
        for (ssize_t n; (n = ::recv(sv_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    void close_peer() {
        ::close(sv_[1]);
        // The -1 tells the destructor that this end is gone. Without it a descriptor number reused
        // in the meantime could be closed by mistake.
        sv_[1] = -1;
    }
    int fd() const { return sv_[0]; }

private:
    int sv_[2] = {-1, -1};
    ses_scb_t *scb_ = nullptr;
};

// The text cycles through a to z, so a byte lost, doubled or moved at a buffer boundary changes
// the string and fails the comparison. It holds no digits, # or line ends that could be mistaken
// for framing.
std::string payload_of(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += static_cast<char>('a' + i % 26);
    }
    return s;
}

// buffstart is an offset into the storage and bufflen counts from there. Once framing is added the
// two cover head, payload and tail, so the result is exactly what would be sent.
std::string buff_bytes(const ses_msg_buff_t *buff) {
    return std::string(reinterpret_cast<const char *>(buff->buff + buff->buffstart), buff->bufflen);
}

// The framing of one buffer, read back from its start and length.
TEST(SesMsgTest, FramingInTheReservedRoom) {
    // Framed payload begins at offset 10 and the head is written backwards from there, so start is
    // 10 less the head length. "\n#9\n" is 4 bytes and gives 6, "\n#8982\n" is 7 and gives 3, and
    // "3\r\n" gives 7. With no payload there is no head and start stays 10; without framing
    // nothing is reserved and start is 0.
    enum Mode { NETCONF11, HTTP, NONE };
    struct Case {
        const char *name;
        Mode mode;
        size_t payload;
        bool last;
        uint64_t start;
        std::string head;
        std::string tail;
    };
    const Case cases[] = {
        {"1.1 nine bytes", NETCONF11, 9, false, 6, "\n#9\n", ""},
        {"1.1 most at chunk size 9000", NETCONF11, 8982, false, 3, "\n#8982\n", ""},
        {"1.1 last", NETCONF11, 5, true, 6, "\n#5\n", "\n##\n"},
        {"1.1 empty last: the end marker alone", NETCONF11, 0, true, 10, "", "\n##\n"},
        {"http 255 bytes", HTTP, 255, false, 6, "ff\r\n", "\r\n"},
        {"http last", HTTP, 3, true, 7, "3\r\n", "\r\n0\r\n\r\n"},
        {"http empty last", HTTP, 0, true, 10, "", "0\r\n\r\n"},
        {"unframed", NONE, 7, true, 0, "", ""},
    };
    for (const Case &c : cases) {
        ses_scb_t *scb = ses_new_scb();
        ASSERT_NE(scb, nullptr);
        // Chunk size and framing mode are set before the buffer is made and filled, since they
        // decide its capacity and whether payload starts at 10 or 0.
        scb->chunk_size = 9000;
        scb->framing11 = c.mode == NETCONF11;
        scb->http_chunked_out = c.mode == HTTP;
        ses_msg_buff_t *buff = nullptr;
        ASSERT_EQ(ses_msg_new_buff(scb, true, &buff), NO_ERR);
        const std::string data = payload_of(c.payload);
        for (char ch : data) {
            ASSERT_EQ(ses_msg_put_char(scb, buff, static_cast<xmlChar>(ch)), NO_ERR) << c.name;
        }
        // The last flag has to be in place before the framing call, because it selects the tail.
        // For HTTP the tail grows from "\r\n" to "\r\n0\r\n\r\n", which also closes the body.
        buff->islast = c.last;
        ASSERT_EQ(ses_msg_add_framing(scb, buff), NO_ERR) << c.name;
        EXPECT_EQ(buff->buffstart, c.start) << c.name;
        EXPECT_EQ(buff_bytes(buff), c.head + data + c.tail) << c.name;
        // Framing the last HTTP buffer clears the session's flag, so output after the body isn't
        // chunked. Earlier chunks must leave it set.
        if (c.mode == HTTP) {
            EXPECT_EQ(scb->http_chunked_out, !c.last) << "the last chunk ends chunked output: " << c.name;
        }
        ses_msg_free_buff(scb, buff);
        ses_free_scb(scb);
    }
}

TEST(SesMsgTest, BufferFillsToTheChunkSizeLessTheFraming) {
    struct Case {
        uint64_t chunk;
        bool framed;
        uint64_t payload;
    };
    // Framing costs 18 bytes of the chunk size: 10 in front for the head and 8 kept free behind
    // for the tail. So 9000 leaves 8982 and 1400 leaves 1382, while an unframed buffer takes all
    // 1400.
    for (const Case &c : {Case{9000, true, 8982}, Case{1400, true, 1382}, Case{1400, false, 1400}}) {
        ses_scb_t *scb = ses_new_scb();
        scb->chunk_size = c.chunk;
        scb->framing11 = c.framed;
        ses_msg_buff_t *buff = nullptr;
        ASSERT_EQ(ses_msg_new_buff(scb, true, &buff), NO_ERR);
        uint64_t stored = 0;
        while (ses_msg_put_char(scb, buff, 'x') == NO_ERR) {
            ++stored;
        }
        EXPECT_EQ(stored, c.payload) << c.chunk << " framed " << c.framed;
        // The loop above stops on any error, so one more call pins down which one it is and shows
        // that a full buffer goes on refusing.
        EXPECT_EQ(ses_msg_put_char(scb, buff, 'x'), ERR_SYS_BUFFER_OVERFLOW_ERROR);
        ses_msg_free_buff(scb, buff);
        ses_free_scb(scb);
    }
}

// A message written through the writers reaches the peer framed, direct or queued alike.
TEST(SesMsgTest, NetconfChunksOnTheWire) {
    const std::string body = payload_of(3000);
    // 3000 bytes fill two buffers of 1382, 2764 in all, and leave 236 for the third. The end
    // marker follows that last chunk directly, with no empty chunk between them.
    const std::string want = "\n#1382\n" + body.substr(0, 1382) + "\n#1382\n" + body.substr(1382, 1382) +
                             "\n#236\n" + body.substr(2764) + "\n##\n";
    for (const bool direct : {true, false}) {
        WireSession ws;
        ses_scb_t *scb = ws.scb();
        scb->direct_send = direct;
        scb->transport = SES_TRANSPORT_SSH;
        ASSERT_EQ(ses_set_protocol(scb, QMX_PROTO_NETCONF11), NO_ERR);
        // Choosing the protocol is what turns on chunk framing; the test never sets the flag
        // itself.
        ASSERT_TRUE(scb->framing11);
        scb->out_encoding = QMX_DISPLAY_MODE_JSON;  // no prolog
        ASSERT_EQ(ses_start_msg(scb), NO_ERR);
        ses_put_str(scb, X(body.c_str()));
        ses_finish_msg(scb);
        if (!direct) {
            EXPECT_EQ(ws.read_all(), "") << "queued output waits for the I/O pass";
            ses_ready_t *entry = ses_msg_take_outready();
            ASSERT_EQ(entry, &scb->outready);
            // Starts as true so that the false expected below proves the call writes the flag, and
            // not that it was left alone.
            boolean logged = true;
            EXPECT_EQ(ses_msg_send_buffs(scb, &logged), NO_ERR);
            EXPECT_FALSE(logged);
        }
        EXPECT_EQ(ws.read_all(), want) << (direct ? "direct" : "queued");
        EXPECT_FALSE(ses_io_failed(scb));
        // The counter holds payload only. The peer reads 3024 bytes, since two heads of 7, one of
        // 6 and the 4-byte end marker are added on the way out.
        EXPECT_EQ(scb->out_bytes, 3000u);
    }
    ses_msg_cleanup();
}

// HTTP chunked output is framed on both roads, and the last buffer ends the body.
TEST(SesMsgTest, HttpChunksOnTheWire) {
    for (const bool direct : {true, false}) {
        WireSession ws;
        ses_scb_t *scb = ws.scb();
        scb->direct_send = direct;
        scb->protocol = QMX_PROTO_RESTCONF;
        ses_put_str(scb, X("HEAD\r\n\r\n"));
        // The first flush ends the header section: HEAD goes out without a chunk head, and from
        // then on the session is in chunked mode.
        ASSERT_EQ(ses_flush_outbuff(scb), NO_ERR);
        EXPECT_TRUE(scb->http_chunked_out);
        // A second flush with chunked mode already on is refused as out of sequence, and the wire
        // text below shows that it adds no bytes.
        EXPECT_EQ(ses_flush_outbuff(scb), ERR_INT_WRONG_INIT_SEQUENCE);
        ses_put_str(scb, X("{\"a\":1}"));
        ses_finish_msg(scb);
        if (!direct) {
            // The header buffer and the body buffer are both queued by now, so this one call has
            // to send the first raw and the second as a chunk.
            boolean logged = false;
            ASSERT_EQ(ses_msg_send_buffs(scb, &logged), NO_ERR);
        }
        EXPECT_EQ(ws.read_all(), "HEAD\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n") << (direct ? "direct" : "queued");
        EXPECT_FALSE(scb->http_chunked_out);
    }
    ses_msg_cleanup();
}

// With framing11 left off, finishing a message appends the ]]>]]> marker in place of chunk
// framing.
TEST(SesMsgTest, NetconfTenEndMarker) {
    WireSession ws;
    ses_scb_t *scb = ws.scb();
    scb->direct_send = true;
    ses_put_str(scb, X("<x/>"));
    ses_finish_msg(scb);
    EXPECT_EQ(ws.read_all(), "<x/>]]>]]>");
}

// The raw path gathers up to 64 KB; a full socket keeps the rest queued, and the session
// comes back on the output-ready queue for the next pass.
TEST(SesMsgTest, FullSocketKeepsTheRestQueued) {
    WireSession ws;
    ses_scb_t *scb = ws.scb();
    int small = 4096;
    // A small send buffer makes 200,000 bytes overrun the socket, and O_NONBLOCK turns that into a
    // short write. On a blocking socket the send would wait for a reader that is this same thread.
    ASSERT_EQ(::setsockopt(ws.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::fcntl(ws.fd(), F_SETFL, ::fcntl(ws.fd(), F_GETFL) | O_NONBLOCK), 0);
    const std::string body = payload_of(200000);
    ses_put_str(scb, X(body.c_str()));
    ses_finish_msg(scb);
    std::string got;
    bool held_back = false;
    // The pass limit keeps a send that makes no progress from looping for good; the comparison
    // after the loop would then fail on the missing bytes.
    for (int pass = 0; pass < 10000 && ses_msg_first_outbuff(scb); ++pass) {
        ses_ready_t *entry = ses_msg_take_outready();
        // Taking the entry removes it from the queue, so finding it again on the next pass shows
        // that the send put the session back because output was left over.
        ASSERT_EQ(entry, &scb->outready) << "pass " << pass;
        boolean logged = false;
        ASSERT_EQ(ses_msg_send_buffs(scb, &logged), NO_ERR);
        // Records that some pass did end with output still queued. If the socket had taken
        // everything at once, the test would pass without ever reaching the partial-write path.
        held_back = held_back || ses_msg_first_outbuff(scb) != nullptr;
        got += ws.read_all();
    }
    got += ws.read_all();
    EXPECT_TRUE(held_back);
    EXPECT_EQ(got, body + "]]>]]>");
    // Once the queue is drained the session must not be marked ready again, or the I/O loop would
    // be woken for nothing.
    EXPECT_EQ(ses_msg_take_outready(), nullptr);
    ses_msg_cleanup();
}

// A peer that is gone gives an error, not a signal, and ends the session's output.
TEST(SesMsgTest, SendToAClosedPeerFails) {
    // Runs once without and once with chunk framing. An unhandled SIGPIPE would end the whole test
    // process, so reaching the check is part of the result.
    for (const bool framed : {false, true}) {
        WireSession ws;
        ses_scb_t *scb = ws.scb();
        scb->framing11 = framed;
        ses_put_str(scb, X("<x/>"));
        ses_msg_finish_outmsg(scb);
        ws.close_peer();
        boolean logged = false;
        EXPECT_NE(ses_msg_send_buffs(scb, &logged), NO_ERR) << framed;
        if (!framed) {
            EXPECT_TRUE(ses_io_failed(scb));
        }
    }
    ses_msg_cleanup();
}

TEST(SesMsgTest, WriteFunctionSendsTheQueue) {
    WireSession ws;
    ses_scb_t *scb = ws.scb();
    // Static, so that the lambda can count without a capture. The value outlives the test body,
    // hence the reset to 0 for repeated runs.
    static int calls;
    calls = 0;
    scb->wrfn = [](ses_scb_t *s) -> status_t {
        ++calls;
        // The write function takes over the whole queue, so it is the one that has to empty it.
        ses_msg_clean_outbuffs(s);
        return ERR_SESSION_DROPPED;
    };
    boolean logged = true;
    EXPECT_EQ(ses_msg_send_buffs(scb, &logged), NO_ERR) << "nothing queued";
    EXPECT_FALSE(logged);
    ses_put_str(scb, X("abc"));
    ses_msg_finish_outmsg(scb);
    // The write function's status comes back unchanged. The count of 1 below also proves that the
    // earlier call, with an empty queue, never reached it.
    EXPECT_EQ(ses_msg_send_buffs(scb, &logged), ERR_SESSION_DROPPED);
    EXPECT_EQ(calls, 1);
    ses_msg_cleanup();
}

TEST(SesMsgTest, BufferCacheAndLimits) {
    tesk_test::AllocBalance balance;
    ses_scb_t *scb = ses_new_scb();
    std::vector<ses_msg_buff_t *> buffs(33);
    for (auto *&b : buffs) {
        ASSERT_EQ(ses_msg_new_buff(scb, false, &b), NO_ERR);
    }
    // buffcnt covers buffers in use and buffers in the cache. Freeing into the cache therefore
    // leaves it alone, and only the 33rd, which is really released, takes it from 33 to 32.
    EXPECT_EQ(scb->buffcnt, 33u);
    for (auto *b : buffs) {
        ses_msg_free_buff(scb, b);
    }
    EXPECT_EQ(scb->freecnt, 32u) << "the 33rd is freed";
    EXPECT_EQ(scb->buffcnt, 32u);
    ses_msg_buff_t *again = nullptr;
    ASSERT_EQ(ses_msg_new_buff(scb, false, &again), NO_ERR);
    EXPECT_EQ(scb->freecnt, 31u) << "taken from the cache";
    EXPECT_EQ(scb->buffcnt, 32u);
    ses_msg_free_buff(scb, again);

    // The count says 499,999 are in use: the next new buffer is refused.
    scb->state = SES_ST_SHUTDOWN_REQ;  // nothing cached from here on
    ses_msg_buff_t *cached = nullptr;
    ASSERT_EQ(ses_msg_new_buff(scb, false, &cached), NO_ERR);
    ses_msg_free_buff(scb, cached);
    EXPECT_EQ(scb->freecnt, 31u) << "state 7 caches nothing";
    // In this state a freed buffer is released for good, so each round takes one from the cache
    // and drops both counts by one. The cache has to be empty before the limit is tried, so that
    // the request calls for a new buffer.
    while (scb->freecnt > 0) {
        ASSERT_EQ(ses_msg_new_buff(scb, false, &cached), NO_ERR);
        ses_msg_free_buff(scb, cached);
    }
    EXPECT_EQ(scb->buffcnt, 0u);
    // The count is forced instead of allocating that many buffers. It must be put back to 0 before
    // the session is freed, since no buffer is really held.
    scb->buffcnt = SES_MAX_BUFFERS;
    ses_msg_buff_t *refused = nullptr;
    EXPECT_EQ(ses_msg_new_buff(scb, false, &refused), ERR_RESOURCE_DENIED);
    EXPECT_EQ(refused, nullptr);
    scb->buffcnt = SES_MAX_BUFFERS - 1;
    ASSERT_EQ(ses_msg_new_buff(scb, false, &refused), NO_ERR) << "the 499,999th is granted";
    ses_msg_free_buff(scb, refused);
    scb->buffcnt = 0;
    scb->state = SES_ST_IDLE;
    ses_free_scb(scb);
}

TEST(SesMsgTest, MessagePoolKeepsThirtyTwo) {
    tesk_test::AllocBalance balance;
    // Messages pooled by an earlier test would fill some of the 32 places and upset the count of
    // frees below.
    ses_msg_cleanup();
    ses_scb_t *scb = ses_new_scb();
    std::vector<ses_msg_t *> msgs(34);
    for (auto *&m : msgs) {
        ASSERT_EQ(ses_msg_new_msg(&m), NO_ERR);
        ses_msg_buff_t *buff = nullptr;
        ASSERT_EQ(ses_msg_new_buff(scb, false, &buff), NO_ERR);
        // From here the message owns the buffer; freeing the message hands it to the session's
        // cache.
        dlq_enque(&buff->qhdr, &m->buffQ);
    }
    const uint32_t before = qmx_mem_get_free_count();
    for (auto *m : msgs) {
        ses_msg_free_msg(scb, m);
    }
    // Of 34 messages 32 go to the pool, and of their 34 buffers 32 go to the session's cache. The
    // remaining two of each make four real frees.
    EXPECT_EQ(qmx_mem_get_free_count() - before, 2u + 2u) << "two messages and two buffers freed";
    EXPECT_EQ(scb->freecnt, 32u);
    ses_msg_t *reused = nullptr;
    ASSERT_EQ(ses_msg_new_msg(&reused), NO_ERR);
    // A message from the pool must look new: no buffers from its former use and the ready flag
    // cleared.
    EXPECT_TRUE(dlq_isEmpty(&reused->buffQ));
    EXPECT_FALSE(reused->ready);
    // No session is needed here because the message holds no buffers to give back.
    ses_msg_free_msg(nullptr, reused);
    EXPECT_EQ(ses_msg_new_msg(nullptr), ERR_MISSING_PARAMETER);
    ses_free_scb(scb);
    ses_msg_cleanup();
}

TEST(SesMsgTest, ReadyQueues) {
    ses_scb_t *a = ses_new_scb();
    ses_scb_t *b = ses_new_scb();
    a->sid = 11;
    b->sid = 12;
    // The protocol alone routes this session to the control side; the same ses_msg_make_inready
    // call serves both.
    b->protocol = QMX_PROTO_TCONTROL;
    ses_msg_make_inready(a);
    ses_msg_make_inready(a);  // once only
    ses_msg_make_inready(b);
    // Session a was queued first, yet the control entry is returned, so control sessions needn't
    // wait behind ordinary ones.
    EXPECT_EQ(ses_msg_take_inready(true), &b->inready) << "the control entry";
    EXPECT_TRUE(b->inready.control);
    EXPECT_EQ(ses_msg_take_inready(true), nullptr);
    ses_msg_make_inready(b);
    // Lookup by session id finds a control entry too, and removes it, while session a stays
    // queued.
    EXPECT_EQ(ses_msg_take_inready_sid(12), &b->inready);
    EXPECT_EQ(ses_msg_take_inready_sid(12), nullptr);
    EXPECT_EQ(ses_msg_take_inready(false), &a->inready);
    EXPECT_EQ(ses_msg_take_inready(false), nullptr);

    ses_msg_make_outready(a);
    ses_msg_make_outready_tcontrol(b);
    EXPECT_EQ(ses_msg_take_outready_tcontrol(), &b->outready);
    EXPECT_EQ(ses_msg_take_outready_tcontrol(), nullptr);
    // A session that goes leaves the queues.
    ses_msg_make_inready(a);
    // The queue entries are members of the scb itself. Freeing a session that is still linked
    // would leave the queues pointing into released memory, so ses_free_scb has to unlink it from
    // both.
    ses_free_scb(a);
    EXPECT_EQ(ses_msg_take_outready(), nullptr);
    EXPECT_EQ(ses_msg_take_inready(false), nullptr);
    ses_free_scb(b);
}

TEST(SesMsgTest, OneBuffAndTempChunks) {
    tesk_test::AllocBalance balance;
    ses_scb_t *scb = ses_new_scb();
    ASSERT_EQ(ses_msg_new_msg_from_buffer(scb, X("hello"), 5), NO_ERR);
    EXPECT_EQ(ses_msg_new_msg_from_buffer(scb, X("x"), 0), ERR_INVALID_VALUE);
    auto *msg = dlq_firstRec<ses_msg_t>(&scb->msgQ);
    ASSERT_NE(msg, nullptr);
    EXPECT_TRUE(msg->ready);
    xmlChar sentinel = 0;
    // Starts non-null so that the nullptr check proves the call cleared it. Callers rely on this
    // to know whether there is something to free.
    xmlChar *alloc = &sentinel;
    uint64_t len = 0;
    const xmlChar *one = ses_msg_get_onebuff(msg, &alloc, &len);
    EXPECT_EQ(alloc, nullptr);
    EXPECT_EQ(one, dlq_firstRec<ses_msg_buff_t>(&msg->buffQ)->buff) << "the buffer's own data";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(one), len), "hello");

    // Chunks refill the message: 3 bytes, then 9,001 split over two buffers.
    dlq_hdr_t chunkQ;
    dlq_createSQue(&chunkQ);
    const std::string big = payload_of(9001);
    for (const std::string &text : {std::string("abc"), big}) {
        auto *data = static_cast<xmlChar *>(qmx_mem_alloc(text.size()));
        std::memcpy(data, text.data(), text.size());
        // The chunk takes over the allocated data, which is counted by length and has no
        // terminator.
        dlq_enque(&ses_msg_new_tempchunk(data, static_cast<uint32_t>(text.size()))->qhdr, &chunkQ);
    }
    EXPECT_EQ(ses_msg_size_tempchunkQ(&chunkQ), 9004u);
    ASSERT_EQ(ses_msg_fill_from_tempchunks(scb, msg, &chunkQ), NO_ERR);
    EXPECT_TRUE(dlq_isEmpty(&chunkQ));
    // Chunks don't share a buffer: "abc" takes one and the 9001 bytes take two. The buffer that
    // held "hello" is overwritten, not added to.
    EXPECT_EQ(dlq_count(&msg->buffQ), 3u);
    EXPECT_TRUE(dlq_lastRec<ses_msg_buff_t>(&msg->buffQ)->islast);
    one = ses_msg_get_onebuff(msg, &alloc, &len);
    ASSERT_NE(alloc, nullptr);
    // With several buffers the data is joined in a new block, which the caller must free. With one
    // buffer the pointer belongs to the message and must not be freed.
    EXPECT_EQ(one, alloc);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(one), len), "abc" + big);
    qmx_mem_free(alloc);

    // A shorter refill frees the buffers left over.
    auto *data = static_cast<xmlChar *>(qmx_mem_alloc(2));
    std::memcpy(data, "zz", 2);
    dlq_enque(&ses_msg_new_tempchunk(data, 2)->qhdr, &chunkQ);
    ASSERT_EQ(ses_msg_fill_from_tempchunks(scb, msg, &chunkQ), NO_ERR);
    EXPECT_EQ(dlq_count(&msg->buffQ), 1u);
    EXPECT_EQ(ses_msg_fill_from_tempchunks(scb, msg, &chunkQ), ERR_OPERATION_FAILED) << "no chunks";
    ses_free_scb(scb);
    ses_msg_cleanup();
}

TEST(SesMsgTest, ConvertAndCopyOutput) {
    tesk_test::AllocBalance balance;
    ses_scb_t *scb = ses_new_scb();
    scb->type = SES_TYP_BUFFERED;
    // 2500 bytes at this size queue as buffers of 1000, 1000 and 500.
    scb->chunk_size = 1000;
    const std::string body = payload_of(2500);
    ses_put_str(scb, X(body.c_str()));
    ses_msg_finish_outmsg(scb);
    ASSERT_NE(ses_msg_first_outbuff(scb), nullptr);
    xmlChar small[1001];
    EXPECT_EQ(ses_msg_copy_buff(ses_msg_first_outbuff(scb), small, 1000), 1000u);
    // A target one byte short gets nothing and a result of 0, not a cut-off copy. Neither call
    // takes the buffer off the queue.
    EXPECT_EQ(ses_msg_copy_buff(ses_msg_first_outbuff(scb), small, 999), 0u) << "too small";
    uint64_t len = 0;
    // On success the queue is emptied and the joined text belongs to the caller. A second call
    // finds nothing and returns NULL with a length of 0.
    xmlChar *text = ses_msg_convert_outbuffs(scb, &len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(text), len), body);
    EXPECT_EQ(ses_msg_first_outbuff(scb), nullptr);
    qmx_mem_free(text);
    EXPECT_EQ(ses_msg_convert_outbuffs(scb, &len), nullptr);
    EXPECT_EQ(len, 0u);
    ses_free_scb(scb);
    ses_msg_cleanup();
}

TEST(SesMsgTest, MessageKindAndDump) {
    ses_scb_t *scb = ses_new_scb();
    ASSERT_EQ(ses_msg_new_msg_from_buffer(scb, X("{\"a\":1}"), 7), NO_ERR);
    auto *msg = dlq_firstRec<ses_msg_t>(&scb->msgQ);
    EXPECT_TRUE(ses_msg_is_json(msg));
    EXPECT_FALSE(ses_msg_is_binary(msg));
    // The encoding set on the message outweighs its text: the same bytes that counted as JSON are
    // now binary.
    msg->encoding = QMX_MSG_ENC_CBOR;
    EXPECT_FALSE(ses_msg_is_json(msg));
    EXPECT_TRUE(ses_msg_is_binary(msg));
    msg->encoding = QMX_MSG_ENC_NONE;
    {
        tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
        ses_msg_dump(LOG_DEBUG_DEBUG, msg, X("head"));
        EXPECT_TRUE(log.contains("\nhead\n{\"a\":1}")) << log.text();
    }
    // With no encoding set, a binary flag on the buffer is enough to make the message binary. The
    // dump then gives a buffer count under the binary notice.
    dlq_firstRec<ses_msg_buff_t>(&msg->buffQ)->isbinary = true;
    EXPECT_TRUE(ses_msg_is_binary(msg));
    {
        tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
        ses_msg_dump(LOG_DEBUG_DEBUG, msg, nullptr);
        EXPECT_TRUE(log.contains("***binary***\n  buff cnt: 1")) << log.text();
    }
    ses_free_scb(scb);
    ses_msg_cleanup();
}

// Every allocation these make may be refused: the status says so and nothing leaks.
TEST(SesMsgTest, RefusedAllocations) {
    ses_msg_cleanup();  // no pooled message to hide the allocation
    tesk_test::sweep_refusals(5, "new message", [] {
        ses_msg_t *msg = nullptr;
        const status_t res = ses_msg_new_msg(&msg);
        if (msg) {
            ses_msg_free_msg(nullptr, msg);
            // Freeing puts the message in the pool, where the next run would find it without
            // allocating. Emptying the pool makes each run allocate afresh.
            ses_msg_cleanup();
        }
        return res;
    });
    tesk_test::sweep_refusals(
        10, "message from bytes", [] { return ses_new_scb(); },
        [](ses_scb_t *scb) {
            // Large enough to need several buffers, so a refusal can also strike when part of the
            // message is already built.
            const std::string big = payload_of(20000);
            return ses_msg_new_msg_from_buffer(scb, X(big.c_str()), big.size());
        },
        [](ses_scb_t *scb) {
            ses_free_scb(scb);
            ses_msg_cleanup();
        });
    // A message of two buffers joined without memory: NULL, and nothing to free.
    ses_scb_t *scb = ses_new_scb();
    const std::string big = payload_of(9500);
    ASSERT_EQ(ses_msg_new_msg_from_buffer(scb, X(big.c_str()), big.size()), NO_ERR);
    xmlChar *alloc = nullptr;
    uint64_t len = 0;
    qmx_mem_fail_nth(1);
    EXPECT_EQ(ses_msg_get_onebuff(dlq_firstRec<ses_msg_t>(&scb->msgQ), &alloc, &len), nullptr);
    // Refusal is switched off right after the call under test, so that the checks and the cleanup
    // can allocate normally.
    qmx_mem_fail_off();
    EXPECT_EQ(alloc, nullptr);
    ses_free_scb(scb);
    ses_msg_cleanup();
    // Output that cannot be joined stays queued; chunks that find no buffer are freed all the same.
    scb = ses_new_scb();
    scb->type = SES_TYP_BUFFERED;
    ses_put_str(scb, X("abc"));
    ses_msg_finish_outmsg(scb);
    qmx_mem_fail_nth(1);
    EXPECT_EQ(ses_msg_convert_outbuffs(scb, &len), nullptr);
    qmx_mem_fail_off();
    EXPECT_EQ(len, 0u);
    // A failed join must not lose output: the buffers stay queued and the call can be tried again.
    ASSERT_NE(ses_msg_first_outbuff(scb), nullptr);
    ASSERT_EQ(ses_msg_new_msg_from_buffer(scb, X("m"), 1), NO_ERR);
    dlq_hdr_t chunkQ;
    dlq_createSQue(&chunkQ);
    for (int i = 0; i < 2; ++i) {
        auto *data = static_cast<xmlChar *>(qmx_mem_alloc(1));
        data[0] = 'c';
        dlq_enque(&ses_msg_new_tempchunk(data, 1)->qhdr, &chunkQ);
    }
    qmx_mem_fail_nth(1);  // the second chunk needs a second buffer
    EXPECT_EQ(ses_msg_fill_from_tempchunks(scb, dlq_firstRec<ses_msg_t>(&scb->msgQ), &chunkQ),
              ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    // The fill uses up the chunk queue on failure as well, so a caller must not free or reuse the
    // chunks after an error.
    EXPECT_TRUE(dlq_isEmpty(&chunkQ));
    ses_free_scb(scb);
    ses_msg_cleanup();

    tesk_test::AllocBalance balance;
    qmx_mem_fail_nth(1);
    // Passing no data means a refused chunk leaves nothing behind that the test would still have
    // to free.
    ses_msg_tempchunk_t *chunk = ses_msg_new_tempchunk(nullptr, 0);
    qmx_mem_fail_off();
    EXPECT_EQ(chunk, nullptr);
}

}  // namespace
