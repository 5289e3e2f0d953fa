#pragma once
// An internal session whose output goes into memory, for tests of the writers.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ses.h"

namespace tesk_test {

class MemSession {
public:
    MemSession() {
        scb_ = ses_new_internal_scb();
        scb_->fp = open_memstream(&buf_, &len_);
    }
    ~MemSession() {
        ses_free_scb(scb_);
        std::free(buf_);
    }
    MemSession(const MemSession &) = delete;
    MemSession &operator=(const MemSession &) = delete;
    ses_scb_t *scb() { return scb_; }
    std::string text() {
        std::fflush(scb_->fp);
        return std::string(buf_, len_);
    }

private:
    ses_scb_t *scb_ = nullptr;
    char *buf_ = nullptr;
    size_t len_ = 0;
};

}  // namespace tesk_test
