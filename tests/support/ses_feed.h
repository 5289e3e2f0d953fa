#pragma once
// A session whose reads come from memory, piece by piece, for the input framing tests and
// fuzz targets: each ses_accept_input call reads the next piece (a piece longer than the
// read buffer comes in several reads), and once the pieces are gone a read answers 0, as a
// peer's close does.

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dlq.h"
#include "ses.h"
#include "ses_input.h"
#include "ses_input_store.h"
#include "ses_msg.h"

namespace tesk_test {

// What a run of reads gave: the complete messages in order, the open one, the last result.
struct Framed {
    std::vector<std::string> msgs;
    std::string open;
    status_t res = NO_ERR;
    bool operator==(const Framed &other) const {
        return msgs == other.msgs && open == other.open && res == other.res;
    }
};

class FeedSession {
public:
    explicit FeedSession(qmx_protocol_t protocol) {
        scb_ = ses_new_scb();
        ses_set_protocol(scb_, protocol);
        scb_->rdfn = &FeedSession::read_piece;
        feeds()[scb_] = this;
    }
    // The process-wide message pool is emptied too, so a test's allocations balance.
    ~FeedSession() {
        feeds().erase(scb_);
        ses_free_scb(scb_);
        ses_msg_cleanup();
    }
    FeedSession(const FeedSession &) = delete;
    FeedSession &operator=(const FeedSession &) = delete;

    ses_scb_t *scb() { return scb_; }

    // Queues pieces for the reads to come.
    void add(const std::vector<std::string> &pieces) {
        pieces_.insert(pieces_.end(), pieces.begin(), pieces.end());
    }

    // Frames the pieces, one ses_accept_input per piece, stopping at the first result other
    // than 0; with close, one more call meets the peer's close.
    Framed run(const std::vector<std::string> &pieces, bool close = false) {
        add(pieces);
        status_t res = NO_ERR;
        while (res == NO_ERR && next_ < pieces_.size()) {
            res = ses_accept_input(scb_);
        }
        if (res == NO_ERR && close) {
            res = ses_accept_input(scb_);
        }
        Framed out = collect();
        out.res = res;
        return out;
    }

    // The messages now in the session's queue.
    Framed collect() const {
        Framed out;
        for (auto *msg = dlq_firstRec<ses_msg_t>(&scb_->msgQ); msg; msg = dlq_nextRec(msg)) {
            (msg->ready ? out.msgs.emplace_back() : out.open) = bytes_of(msg);
        }
        return out;
    }

    // The bytes of a message, complete (each buffer up to its length) or still filling.
    static std::string bytes_of(const ses_msg_t *msg) {
        std::string text;
        for (auto *b = dlq_firstRec<ses_msg_buff_t>(&msg->buffQ); b; b = dlq_nextRec(b)) {
            const size_t len = msg->ready ? b->bufflen : ses_in_filled(b);
            text.append(reinterpret_cast<const char *>(b->buff), len);
        }
        return text;
    }

private:
    static std::map<const ses_scb_t *, FeedSession *> &feeds() {
        static std::map<const ses_scb_t *, FeedSession *> all;
        return all;
    }

    static ssize_t read_piece(ses_scb_t *scb, char *buf, size_t len, boolean *retry) {
        *retry = FALSE;
        FeedSession *self = feeds()[scb];
        while (self->next_ < self->pieces_.size() && self->pieces_[self->next_].empty()) {
            self->next_++;
        }
        if (self->next_ >= self->pieces_.size()) {
            return 0;
        }
        const std::string &piece = self->pieces_[self->next_];
        const size_t take = std::min(len, piece.size() - self->offset_);
        std::memcpy(buf, piece.data() + self->offset_, take);
        self->offset_ += take;
        if (self->offset_ == piece.size()) {
            self->next_++;
            self->offset_ = 0;
        }
        return static_cast<ssize_t>(take);
    }

    ses_scb_t *scb_ = nullptr;
    std::vector<std::string> pieces_;
    size_t next_ = 0;
    size_t offset_ = 0;
};

// The stream cut at one point, or into pieces of one size.
inline std::vector<std::string> split_at(const std::string &text, size_t at) {
    return {text.substr(0, at), text.substr(at)};
}

inline std::vector<std::string> pieces_of(const std::string &text, size_t size) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size(); at += size) {
        out.push_back(text.substr(at, size));
    }
    return out;
}

// Frames the stream whole in a fresh session.
inline Framed frame_whole(qmx_protocol_t protocol, const std::string &text, bool close = false) {
    FeedSession feed(protocol);
    return feed.run({text}, close);
}

}  // namespace tesk_test
