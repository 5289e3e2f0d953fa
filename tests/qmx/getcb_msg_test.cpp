// GET2 control blocks to and from the get-request and get-response messages of the test
// module, read back both ways, and the messages we write checked by yanglint; the get-bulk
// record of a message.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "getbulk.h"
#include "getcb.h"
#include "getcb_msg.h"
#include "getcb_queue.h"
#include "log.h"
#include "obj.h"
#include "qmx/get2_module_fixture.h"
#include "qmx_mem.h"
#include "sm_mpid.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"
#include "val_copy.h"
#include "val_print.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"
#include "xml_wr.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// A missing value and one that cannot be printed both read as "?", so a comparison fails visibly
// instead of reading a null pointer. The printed text is an allocated copy and is freed here.
std::string text_of(const val_value_t *val) {
    xmlChar *text = val ? val_make_sprintf_string(val) : nullptr;
    std::string out = text ? S(text) : "?";
    qmx_mem_free(text);
    return out;
}

// Keeps queue order and ends each item with a space, so two values give "value=old value=new ".
// The expected strings in the tests depend on both.
std::string texts(dlq_hdr_t *que) {
    std::string out;
    for (auto *v = dlq_firstRec<val_value_t>(que); v; v = dlq_nextRec(v)) {
        out += S(v->name) + "=" + text_of(v) + " ";
    }
    return out;
}

class GetcbMsgTest : public get2_fixture::Get2Module {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp returns from that function alone; the wrapper ends
        // this one as well, before it looks up objects in a module that did not load.
        ASSERT_NO_FATAL_FAILURE(Get2Module::SetUp());
        if (IsSkipped()) {
            return;
        }
        req_ = obj("get-request");
        rpy_ = obj("get-response");
    }

    // The new value belongs to the caller, who hands it to a block, a queue or a parent value, or
    // frees it.
    val_value_t *leaf(obj_template_t *obj, const char *text) {
        status_t res = NO_ERR;
        val_value_t *val = val_make_simval_obj(obj, X(text), &res);
        EXPECT_EQ(res, NO_ERR) << text;
        return val;
    }

    // A get-request value with the leaves given as (name, text) pairs.
    val_value_t *request(std::initializer_list<std::pair<const char *, const char *>> leaves) {
        // Children are added in the order given and nothing is filled in, so a test can leave out
        // a leaf to see how the reader treats its absence. The caller frees the result.
        val_value_t *val = val_new_value();
        val_init_from_template(val, req_);
        for (const auto &[name, text] : leaves) {
            val_add_child(leaf(obj(std::string("get-request/") + name), text), val);
        }
        return val;
    }

    // The block's keys and values as one text, to compare blocks.
    static std::string summary(getcb_get2_t *cb) {
        // Leaves out the object, the select list and the All-in-One values, so tests that care
        // about those check them separately. An unset string prints as "-".
        std::string out = "tx=" + (cb->txid_str ? S(cb->txid_str) : "-");
        out += " max=" + std::to_string(cb->max_entries) + " mode=" + std::to_string(cb->cbmode);
        out += " oper=" + std::to_string(cb->oper_data) + " config=" + std::to_string(cb->config_data);
        out += " keys[" + texts(&cb->keyvalQ) + "] matches[" + texts(&cb->matchvalQ) + "]";
        out += " rk[" + texts(&cb->return_keyQ) + "] rv[" + texts(&cb->return_valQ) + "]";
        out += " more=" + std::to_string(cb->more_data) + " done=" + std::to_string(cb->match_test_done);
        out += " case=" + (cb->active_case ? S(cb->active_case) : "-");
        // Each entry prints its keys and then its values, for example entry[name=k1 value=v1 ], so
        // a value that slipped into the wrong entry changes the text.
        for (auto *e = dlq_firstRec<getcb_get2_getbulk_t>(&cb->getbulkQ); e; e = dlq_nextRec(e)) {
            out += " entry[" + texts(&e->return_keyQ) + texts(&e->return_valQ) + "]";
        }
        return out;
    }

    // yanglint's verdict on the value written by our XML writer as a data document.
    int yanglint_data(val_value_t *val, const std::string &name) {
        const std::string xml = tesk_test::written_text([val](FILE *fp) {
            EXPECT_EQ(
                xml_wr_check_open_file(fp, val, nullptr, true, false, true, false, false, 0, 2, nullptr),
                NO_ERR);
        });
        // The name keeps the copy and move documents of one test in separate files.
        const std::string file = put("data/" + name + ".xml", xml);
        const auto out = tesk_test::run_program_output(
            {"yanglint", "-t", "data", "-p", p("mods"), p("mods/t-get2.yang"), file},
            std::chrono::seconds(30));
        EXPECT_TRUE(out) << "yanglint did not run";
        if (out && out->status != 0) {
            // The caller sees just a number, so the rejected document and yanglint's complaint are
            // put in the test output here.
            ADD_FAILURE() << xml << "\n" << out->out;
        }
        // When yanglint could not be run the result is -1, so a caller expecting 0 fails in that
        // case too.
        return out ? out->status : -1;
    }

    obj_template_t *req_ = nullptr;
    obj_template_t *rpy_ = nullptr;
};

// The other tests use this module to judge the messages we write, so those verdicts mean something
// only while the module itself is accepted.
TEST_F(GetcbMsgTest, TestModulePassesYanglint) {
    EXPECT_EQ(yanglint("t-get2"), 0);
}

TEST_F(GetcbMsgTest, RequestDefaultsFlagsAndFailures) {
    // Without max-entries the default follows the object: 10 for the list, 0 for the leaf-list and
    // 1 for the container. Without flags a request asks for operational data alone; "config
    // getnext" replaces that default, so oper becomes false. In the rows that expect an error the
    // last four fields are not checked.
    struct Case {
        const char *what;
        std::initializer_list<std::pair<const char *, const char *>> leaves;
        status_t res;
        uint32_t max;
        uint32_t cbmode;
        bool oper;
        bool config;
    } const cases[] = {
        {"list, no flags, no max",
         {{"transaction-id", "t1"}, {"path", "/tg:top/tg:entry"}},
         NO_ERR,
         10,
         GETCB_GET_VALUE,
         true,
         false},
        {"leaf-list",
         {{"transaction-id", "t1"}, {"path", "/tg:top/tg:ll"}},
         NO_ERR,
         0,
         GETCB_GET_VALUE,
         true,
         false},
        {"container",
         {{"transaction-id", "t1"}, {"path", "/tg:top"}},
         NO_ERR,
         1,
         GETCB_GET_VALUE,
         true,
         false},
        {"getnext",
         {{"transaction-id", "t1"},
          {"path", "/tg:top/tg:entry"},
          {"flags", "config getnext"},
          {"max-entries", "3"}},
         NO_ERR,
         3,
         GETCB_GETNEXT_VALUE,
         false,
         true},
        {"no transaction id", {{"path", "/tg:top"}}, ERR_MISSING_PARAMETER, 0, 0, false, false},
        {"no path", {{"transaction-id", "t1"}}, ERR_NOT_FOUND, 0, 0, false, false},
    };
    for (const auto &c : cases) {
        val_value_t *req = request(c.leaves);
        status_t res = NO_ERR;
        // The values are copied, so the request stays whole and is freed separately from the
        // block.
        getcb_get2_t *cb = getcb_request_val_to_get2cb(req, true, &res);
        EXPECT_EQ(res, c.res) << c.what;
        if (c.res == NO_ERR && cb) {
            EXPECT_EQ(cb->max_entries, c.max) << c.what;
            EXPECT_EQ(cb->cbmode, c.cbmode) << c.what;
            EXPECT_EQ(cb->oper_data != 0, c.oper) << c.what;
            EXPECT_EQ(cb->config_data != 0, c.config) << c.what;
            EXPECT_EQ(cb->prepared, 1u);
            EXPECT_EQ(S(cb->txid_str), "t1");
        } else {
            // A failed conversion hands back no half-filled block, so the caller has the status
            // alone to deal with.
            EXPECT_EQ(cb, nullptr) << c.what;
        }
        getcb_free_get2cb(cb);
        val_free_value(req);
    }
    // The first step of the path exists and the second does not, so the lookup fails below a valid
    // node. The exact status is left open.
    val_value_t *bad = request({{"transaction-id", "t1"}, {"path", "/tg:top/tg:nothing"}});
    status_t res = NO_ERR;
    EXPECT_EQ(getcb_request_val_to_get2cb(bad, true, &res), nullptr);
    EXPECT_NE(res, NO_ERR) << "a path to no object";
    val_free_value(bad);
}

// The names come in a fixed order, and each but pre-process, the last one, is followed by a space.
// So three flags give "config oper getnext " with a space at the end, while "oper pre-process" has
// none.
TEST_F(GetcbMsgTest, FlagsTextNamesEachSetFlag) {
    struct Case {
        bool config, oper, getnext, pre;
        const char *text;
    } const cases[] = {
        {true, true, true, false, "config oper getnext "},
        {false, false, false, true, "pre-process"},
        {false, true, false, true, "oper pre-process"},
        {false, false, false, false, ""},
    };
    for (const auto &c : cases) {
        getcb_get2_t *cb = getcb_new_get2cb();
        // top is a container, so this block also shows that max-entries is left out of a request
        // for anything but a list.
        cb->obj = top_;
        cb->config_data = c.config;
        cb->oper_data = c.oper;
        cb->cbmode = c.getnext ? GETCB_GETNEXT_VALUE : GETCB_GET_VALUE;
        cb->pre_process = c.pre;
        status_t res = NO_ERR;
        val_value_t *req = getcb_get2cb_to_request_val(cb, req_, true, nullptr, &res);
        ASSERT_EQ(res, NO_ERR) << c.text;
        val_value_t *flags = val_find_child(req, nullptr, X("flags"));
        // The leaf is present even in the row where no flag is set, with an empty set of bits.
        ASSERT_NE(flags, nullptr);
        xmlChar *text = getcb_get2cb_flags_text(cb, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(S(text), c.text);
        // The message's bits value holds the same bits.
        val_value_t *back = leaf(obj("get-request/flags"), c.text);
        // Both sides are printed from bits values, so the trailing space in the flags text does
        // not count as a difference.
        EXPECT_EQ(text_of(flags), text_of(back)) << c.text;
        val_free_value(back);
        qmx_mem_free(text);
        EXPECT_EQ(val_find_child(req, nullptr, X("max-entries")), nullptr) << "only for a list";
        val_free_value(req);
        getcb_free_get2cb(cb);
    }
}

// block -> request -> block, with the values copied and with them moved.
TEST_F(GetcbMsgTest, RequestRoundTrip) {
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        getcb_get2_t *cb = getcb_new_get2cb();
        cb->obj = pair_;
        cb->txid_str = xml_strdup(X("tx-9"));
        cb->oper_data = true;
        cb->cbmode = GETCB_GETNEXT_VALUE;
        cb->max_entries = 4;
        // The block carries two keys, a match value and a select node, so each kind of content a
        // request can hold has to survive the trip.
        getcb_add_key_val(cb, leaf(obj("top/pair/a"), "x"));
        getcb_add_key_val(cb, leaf(obj("top/pair/b"), "7"));
        getcb_add_match_val(cb, leaf(obj("top/pair/c"), "m"));
        ASSERT_EQ(getcb_add_get2_select(cb, X("t-get2"), X("d")), NO_ERR);
        // Taken before the conversion, because a moving conversion empties the block's queues and
        // there would be nothing left to compare with.
        const std::string before = summary(cb);

        status_t res = NO_ERR;
        val_value_t *req = getcb_get2cb_to_request_val(cb, req_, copy, nullptr, &res);
        ASSERT_EQ(res, NO_ERR);
        EXPECT_EQ(dlq_isEmpty(&cb->keyvalQ), !copy) << "moved values leave the block";
        // Has to run before the message is read back, since in the moving case the next conversion
        // takes the values out of it.
        EXPECT_EQ(yanglint_data(req, copy ? "req-copy" : "req-move"), 0);

        getcb_get2_t *back = getcb_request_val_to_get2cb(req, copy, &res);
        ASSERT_EQ(res, NO_ERR);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(summary(back), before);
        EXPECT_EQ(back->obj, pair_);
        // The summary shows neither the object nor the select list, so both are checked on their
        // own.
        EXPECT_TRUE(getcb_find_get2_select(back, X("t-get2"), X("d")));
        // The key a stays in the message when values are copied and is gone when they are moved.
        EXPECT_EQ(val_find_child(val_find_child(req, nullptr, X("keys")), nullptr, X("a")) == nullptr, !copy);
        // Both blocks and the message are freed in either mode. This works because a moved value
        // has one owner at a time; a value left in two places would be freed twice.
        getcb_free_get2cb(back);
        getcb_free_get2cb(cb);
        val_free_value(req);
    }
}

// block -> response -> block, with the values copied and with them moved.
TEST_F(GetcbMsgTest, ResponseRoundTrip) {
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        getcb_get2_t *cb = getcb_new_get2cb();
        cb->obj = entry_;
        cb->txid_str = xml_strdup(X("tx-1"));
        cb->more_data = true;
        cb->match_test_done = true;
        ASSERT_EQ(getcb_set_active_case(cb, X("t-get2"), X("one")), NO_ERR);
        getcb_add_return_key(cb, leaf(obj("top/entry/name"), "k1"));
        getcb_add_return_val(cb, leaf(obj("top/entry/value"), "v1"));
        // Packs the keys and values added so far into one entry and leaves the block's own queues
        // empty for the next. After two calls k1 with v1 and k2 with v2 are entries.
        ASSERT_EQ(getcb_add_getbulk_entry(cb), NO_ERR);
        getcb_add_return_key(cb, leaf(obj("top/entry/name"), "k2"));
        getcb_add_return_val(cb, leaf(obj("top/entry/value"), "v2"));
        ASSERT_EQ(getcb_add_getbulk_entry(cb), NO_ERR);
        // No entry is made after this key, so k3 stays in the block's own return queue and has to
        // come back there, without a value.
        getcb_add_return_key(cb, leaf(obj("top/entry/name"), "k3"));
        const std::string before = summary(cb);

        status_t res = NO_ERR;
        val_value_t *rpy = getcb_get2cb_to_response_val(cb, rpy_, copy, &res);
        ASSERT_EQ(res, NO_ERR);
        // Checked before reading back, because a moving conversion would already have taken values
        // out of the message.
        EXPECT_EQ(yanglint_data(rpy, copy ? "rpy-copy" : "rpy-move"), 0);
        getcb_get2_t *back = getcb_response_val_to_get2cb(rpy, copy, &res);
        ASSERT_EQ(res, NO_ERR);
        ASSERT_NE(back, nullptr);
        back->obj = entry_;
        EXPECT_EQ(summary(back), before);
        EXPECT_EQ(dlq_isEmpty(&cb->return_keyQ), !copy) << "moved values leave the block";
        val_value_t *rk = val_find_child(rpy, nullptr, X("return-keys"));
        ASSERT_NE(rk, nullptr);
        // The message's own return-keys holds k3 alone, as k1 and k2 travel inside their entries,
        // so a copy leaves one child and a move leaves none.
        EXPECT_EQ(val_child_count(rk), copy ? 1u : 0u) << "and then the message";
        EXPECT_EQ(dlq_count(&back->getbulkQ), 2u);
        EXPECT_EQ(texts(&back->return_keyQ), "name=k3 ");
        getcb_free_get2cb(back);
        getcb_free_get2cb(cb);
        val_free_value(rpy);
    }
}

// The top of an All-in-One subtree answers with text: the response carries it parsed, and
// read back it lands among the All-in-One values, apart from the return values.
TEST_F(GetcbMsgTest, AllInOneTextTravelsParsed) {
    obj_template_t *conf = obj("conf");
    // Marks conf by hand as the top of an All-in-One subtree with XML text, so the setter below
    // knows the encoding of the buffer it gets.
    conf->flags_three |= OBJ_FL3_AIO_GET2 | OBJ_FL3_AIO_GET2_XML;
    getcb_get2_t *cb = getcb_new_get2cb();
    cb->obj = conf;
    cb->txid_str = xml_strdup(X("t"));
    ASSERT_EQ(getcb_set_return_aio_buff(cb, X("<conf xmlns=\"urn:t:t-get2\"><setting>s1</setting></conf>")),
              NO_ERR);
    status_t res = NO_ERR;
    val_value_t *rpy = getcb_get2cb_to_response_val(cb, rpy_, true, &res);
    ASSERT_EQ(res, NO_ERR);
    EXPECT_EQ(yanglint_data(rpy, "rpy-aio"), 0);
    getcb_get2_t *back = getcb_response_val_to_get2cb(rpy, true, &res);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(dlq_isEmpty(&back->return_valQ));
    ASSERT_EQ(dlq_count(&back->return_aioQ), 1u);
    // The queued value is the conf container itself, so the text is read from its child setting.
    EXPECT_EQ(text_of(val_find_child(dlq_firstRec<val_value_t>(&back->return_aioQ), nullptr, X("setting"))),
              "s1");
    getcb_free_get2cb(back);
    val_free_value(rpy);

    // The block still holds the first answer, which has to go before the second text is set.
    getcb_clean_aio_vals(cb);
    // The setter accepts this unfinished text, because it is parsed only when the response is
    // built. That is why the error shows up in the conversion below.
    ASSERT_EQ(getcb_set_return_aio_buff(cb, X("<conf xmlns=\"urn:t:t-get2\"><setting>")), NO_ERR);
    {
        tesk_test::LogCapture log(LOG_DEBUG_WARN);
        EXPECT_EQ(getcb_get2cb_to_response_val(cb, rpy_, true, &res), nullptr);
        EXPECT_NE(res, NO_ERR) << "the parse failure ends the conversion";
        EXPECT_TRUE(log.contains("\nWarning: failed to parse XML AIO buffer for 'conf' (")) << log.text();
    }
    getcb_free_get2cb(cb);
    // The object belongs to the loaded module and not to the block, so freeing the block does not
    // undo the marks set above.
    conf->flags_three &= ~(OBJ_FL3_AIO_GET2 | OBJ_FL3_AIO_GET2_XML);
}

TEST_F(GetcbMsgTest, SchemaWithoutAChildFails) {
    getcb_get2_t *cb = getcb_new_get2cb();
    cb->obj = top_;
    cb->txid_str = xml_strdup(X("t"));
    status_t res = NO_ERR;
    // The request object is passed as the response schema on purpose: it has no "entry" child for
    // the conversion to fill.
    EXPECT_EQ(getcb_get2cb_to_response_val(cb, req_, true, &res), nullptr);
    EXPECT_EQ(res, ERR_NOT_FOUND) << "a response object without \"entry\"";
    // With an mpid in the block the request conversion needs a matching child, which get-request
    // does not define. The same request object serves when no mpid is set, as the other tests
    // show.
    cb->mpid = sm_new_mpid();
    // Marks the mpid as the block's own, so it is released together with the block and not here.
    cb->mpid_malloced = true;
    EXPECT_EQ(getcb_get2cb_to_request_val(cb, req_, true, nullptr, &res), nullptr);
    EXPECT_EQ(res, ERR_DEFINITION_NOT_FOUND) << "a request object without \"mpid\"";
    // A response with no children at all lacks the leaves a block is built from, so reading it
    // reports a missing parameter and gives no block.
    val_value_t *rpy = val_new_value();
    val_init_from_template(rpy, rpy_);
    EXPECT_EQ(getcb_response_val_to_get2cb(rpy, true, &res), nullptr);
    EXPECT_EQ(res, ERR_MISSING_PARAMETER);
    val_free_value(rpy);
    getcb_free_get2cb(cb);
}

TEST_F(GetcbMsgTest, ReplacingAResponseCleansOrAppends) {
    for (const bool clean : {true, false}) {
        getcb_get2_t *src = getcb_new_get2cb();
        getcb_get2_t *dest = getcb_new_get2cb();
        src->more_data = true;
        ASSERT_EQ(getcb_set_active_case(src, nullptr, X("two")), NO_ERR);
        ASSERT_EQ(getcb_set_active_case(dest, nullptr, X("one")), NO_ERR);
        getcb_add_return_val(src, leaf(obj("top/entry/value"), "new"));
        getcb_add_return_val(dest, leaf(obj("top/entry/value"), "old"));
        // Replacing with the clean flag drops what dest held, so only "new" is left. Transferring
        // appends behind it, giving "old" and then "new". Fields with a single value are
        // overwritten either way, so the case goes from "one" to "two".
        ASSERT_EQ(clean ? getcb_replace_response_get2cb(src, dest, true)
                        : getcb_transfer_response_get2cb(src, dest),
                  NO_ERR);
        EXPECT_EQ(texts(&dest->return_valQ), clean ? "value=new " : "value=old value=new ");
        EXPECT_TRUE(dest->more_data);
        EXPECT_EQ(S(dest->active_case), "two");
        // The string is handed over and not shared. Both blocks are freed below, so a pointer left
        // in src would free it twice.
        EXPECT_EQ(src->active_case, nullptr);
        EXPECT_TRUE(dlq_isEmpty(&src->return_valQ));
        getcb_free_get2cb(src);
        getcb_free_get2cb(dest);
    }
}

// Each conversion with its n-th allocation refused frees all it took and reports 3; the
// conversion that gets all it asks for succeeds.
TEST_F(GetcbMsgTest, AllocationFailuresFreeWhatWasBuilt) {
    getcb_get2_t *cb = getcb_new_get2cb();
    cb->obj = pair_;
    // The texts are long on purpose: a short one fits inside the value node and needs no
    // allocation of its own, so refusing that allocation would go untested.
    cb->txid_str = xml_strdup(X("a transaction id longer than a value node holds"));
    cb->oper_data = true;
    getcb_add_key_val(cb, leaf(obj("top/pair/a"), "a key text longer than a value node holds"));
    getcb_add_match_val(cb, leaf(obj("top/pair/c"), "a match text longer than a value node holds"));
    ASSERT_EQ(getcb_add_get2_select(cb, X("t-get2"), X("d")), NO_ERR);
    getcb_add_return_key(cb, leaf(obj("top/pair/a"), "a return key longer than a value node holds"));
    getcb_add_return_val(cb, leaf(obj("top/pair/d"), "a return value longer than a value node holds"));
    // Moves the return key and value into an entry, so the response conversions also build and
    // unwind nested content.
    ASSERT_EQ(getcb_add_getbulk_entry(cb), NO_ERR);
    status_t res = NO_ERR;
    // The inputs for the two reading conversions are built before any allocation is refused. Every
    // conversion in this test copies, since each one runs many times on the same block and
    // messages.
    val_value_t *req = getcb_get2cb_to_request_val(cb, req_, true, nullptr, &res);
    val_value_t *rpy = getcb_get2cb_to_response_val(cb, rpy_, true, &res);
    ASSERT_NE(req, nullptr);
    ASSERT_NE(rpy, nullptr);

    const struct {
        const char *name;
        // Each runner frees its result before it returns, so a balanced run leaves as many frees
        // as allocations whether or not the conversion succeeded.
        std::function<bool(status_t *)> run;  // true when something was built
    } conversions[] = {
        {"request to block",
         [&](status_t *r) {
             getcb_get2_t *got = getcb_request_val_to_get2cb(req, true, r);
             getcb_free_get2cb(got);
             return got != nullptr;
         }},
        {"response to block",
         [&](status_t *r) {
             getcb_get2_t *got = getcb_response_val_to_get2cb(rpy, true, r);
             getcb_free_get2cb(got);
             return got != nullptr;
         }},
        {"block to request",
         [&](status_t *r) {
             val_value_t *got = getcb_get2cb_to_request_val(cb, req_, true, nullptr, r);
             val_free_value(got);
             return got != nullptr;
         }},
        {"block to response",
         [&](status_t *r) {
             val_value_t *got = getcb_get2cb_to_response_val(cb, rpy_, true, r);
             val_free_value(got);
             return got != nullptr;
         }},
    };
    // Each refused allocation could log an error, and there may be hundreds of them, so logging is
    // turned off for the whole loop.
    tesk_test::LogCapture quiet(LOG_DEBUG_NONE);
    for (const auto &c : conversions) {
        SCOPED_TRACE(c.name);
        bool done = false;
        // Each round refuses a later allocation. If a conversion made 40 of them, rounds 1 to 40
        // would each fail at a different place and round 41 would refuse nothing and end the loop.
        // The limit of 2000 stops a conversion that does not get there.
        for (uint32_t n = 1; n <= 2000 && !done; ++n) {
            // The counters are not reset between rounds, so the check below compares how much each
            // one has grown since this point.
            const uint32_t mallocs = qmx_mem_get_malloc_count();
            const uint32_t frees = qmx_mem_get_free_count();
            qmx_mem_fail_nth(n);
            status_t r = NO_ERR;
            const bool built = c.run(&r);
            // Read before refusal is turned off. Turning it off comes before the checks, so
            // nothing but the conversion runs under it.
            const uint32_t refused = qmx_mem_get_injected_count();
            qmx_mem_fail_off();
            EXPECT_EQ(qmx_mem_get_malloc_count() - mallocs, qmx_mem_get_free_count() - frees)
                << "leak at " << n;
            // Nothing was refused, so the conversion made fewer than n allocations and has to
            // succeed.
            if (refused == 0) {
                EXPECT_TRUE(built);
                EXPECT_EQ(r, NO_ERR);
                done = true;
            } else {
                // No refusal may be passed over: each one has to end the conversion without a
                // result and with the allocation error, not with some later error it led to.
                EXPECT_FALSE(built) << n;
                EXPECT_EQ(r, ERR_INT_MALLOC_FAILED) << n << " " << status_text(r);
            }
            // Stops at the first bad round instead of repeating the same failure for each later n.
            // HasFailure covers the whole test, so the remaining conversions stop after one round
            // as well.
            if (HasFailure()) {
                break;
            }
        }
        // False when the limit was reached, or when a failure ended the loop before a round
        // without refusals.
        EXPECT_TRUE(done);
    }
    val_free_value(req);
    val_free_value(rpy);
    getcb_free_get2cb(cb);
}

TEST_F(GetcbMsgTest, GetbulkRecord) {
    getbulk_cb_t *gb = getbulk_new_cb();
    ASSERT_NE(gb, nullptr);
    gb->obj = entry_;
    gb->count = 5;
    // Starts at a value the record does not hold, so the check below shows that the count is
    // really set to zero when the object does not match.
    uint32_t count = 99;
    val_value_t *keys = nullptr;
    EXPECT_EQ(getbulk_get_info(gb, pair_, &count, &keys), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(getbulk_get_info(nullptr, entry_, &count, &keys), ERR_MISSING_PARAMETER);
    EXPECT_TRUE(getbulk_with_get2(gb, entry_));
    EXPECT_FALSE(getbulk_with_get2(gb, pair_));

    val_value_t *entry = val_new_value();
    // An entry built by hand has its key leaf but no index of it, so saving its keys fails until
    // the index is generated.
    val_init_from_template(entry, entry_);
    val_add_child(leaf(obj("top/entry/name"), "k1"), entry);
    EXPECT_EQ(getbulk_save_last_keys(gb, entry), ERR_OPERATION_FAILED) << "no key index yet";
    ASSERT_EQ(val_gen_index_chain(entry_, entry), NO_ERR);
    EXPECT_EQ(getbulk_save_last_keys(gb, entry), ERR_OPERATION_FAILED) << "no key-container object";
    // The saved keys are put into a container value made from this object. The record needs it as
    // well as the entry's index, and either one missing gives the same error.
    gb->keys_obj = obj("get-request/keys");
    EXPECT_EQ(getbulk_save_last_keys(gb, entry), NO_ERR);
    EXPECT_EQ(text_of(val_get_first_child(gb->last_keys)), "k1");
    // Keys saved from an entry are not overwritten by a second save, so k1 stays.
    EXPECT_EQ(getbulk_save_last_keys(gb, entry), ERR_DUPLICATE_ENTRY);
    // The record already holds keys at this point, yet the result is the wrong node type, so the
    // type is checked before the duplicate.
    val_value_t *notlist = leaf(obj("top/ll"), "x");
    EXPECT_EQ(getbulk_save_last_keys(gb, notlist), ERR_WRONG_NODE_TYPE);
    val_free_value(notlist);

    dlq_hdr_t q;
    dlq_createSQue(&q);
    // An empty queue has no keys to save, so the call fails and does not clear what was saved
    // before.
    EXPECT_EQ(getbulk_save_return_keys(gb, &q), ERR_OPERATION_FAILED);
    dlq_enque(&leaf(obj("top/entry/name"), "k2")->qhdr, &q);
    // Unlike saving from an entry, saving returned keys replaces what is there: k1 gives way to k2
    // without a duplicate error.
    EXPECT_EQ(getbulk_save_return_keys(gb, &q), NO_ERR);
    EXPECT_EQ(text_of(val_get_first_child(gb->last_keys)), "k2");
    // A clone, because the record holds start_keys and last_keys as separate values and one value
    // in both places would be freed twice.
    gb->start_keys = val_clone(gb->last_keys);
    EXPECT_EQ(getbulk_get_info(gb, entry_, &count, &keys), NO_ERR);
    EXPECT_EQ(count, 5u);
    // The caller gets the record's own value and not a copy, so keys must not be freed here.
    EXPECT_EQ(keys, gb->start_keys);
    // The queue header is local, so any value still in it has to be released before the function
    // ends.
    val_clean_valQ(&q);
    val_free_value(entry);
    getbulk_free_cb(gb);
}

}  // namespace
