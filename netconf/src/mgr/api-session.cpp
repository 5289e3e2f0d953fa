#include "api-session.h"

#include "val.h"

namespace tesk {

// ---- handle

int Session::compare(const Session &other) const {
    const Token mine = data_ ? data_->identity : Token();
    const Token theirs = other.data_ ? other.data_->identity : Token();
    return mine.compare(theirs);
}

uint32_t Session::id() const {
    return data_ ? data_->slot : 0;
}

// ---- replies

Session::reply_t *Session::_newReply() {
    return new (std::nothrow) reply_t{Token(), xstring(""), xstring(""), false, nullptr};
}

void Session::freeReply(reply_t *reply) {
    if (reply == nullptr) {
        return;
    }
    val_free_value(reply->value);
    delete reply;
}

}  // namespace tesk
