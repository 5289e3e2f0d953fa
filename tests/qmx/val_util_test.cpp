// Instance identifiers in their seven formats, key quoting that reads back, sibling
// positions, the RPC wrapper, split identifiers and key index chains.

#include "val_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cfg.h"
#include "def_reg.h"
#include "obj.h"
#include "plock.h"
#include "plock_cb.h"
#include "qmx/config_module.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "val.h"
#include "val_child.h"
#include "val_plock.h"
#include "var_lookup.h"
#include "xml_msg.h"
#include "xmlns.h"

namespace {

using obj_build::Schema;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

// Turns value nodes into instance identifiers and key strings, and checks the helpers around them:
// index chains, key clones, purging of failed nodes, partial locks and variable expressions. Most
// tests use a container a with a list keyed by name and num, both in module m with prefix p.
// Namespaces are registered before the schema is built, because the identifiers print their
// prefixes and module names. entry() links an entry's keys into its index chain, from which the
// identifiers take their key values, and id() and index() turn the results into strings to
// compare.
xmlns_id_t reg(const char *uri, const char *pfix, const char *mod) {
    xmlns_id_t id = 0;
    EXPECT_EQ(xmlns_register_ns(X(uri), X(pfix), X(mod), nullptr, &id), NO_ERR);
    return id;
}

class ValUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registries come first, since loading the config module and registering namespaces
        // both work on them.
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        // The base protocol's namespace comes with the module that datastore roots need.
        config_ = std::make_unique<config_module::Loaded>(false);
        ASSERT_EQ(config_->res(), NO_ERR);
        m1_ = schema_.module("m", "p");
        m1_->nsid = reg("urn:m", "p", "m");
        m2_ = schema_.module("m2", "q");
        m2_->nsid = reg("urn:m2", "q", "m2");
        top_ = schema_.make(OBJ_KIND_CONTAINER, "a", nullptr, m1_);
        list_ = schema_.make(OBJ_KIND_LIST, "list", top_);
        k1_ = schema_.leaf("name", list_);
        k2_ = schema_.leaf("num", list_, QMX_BT_UINT32);
        // The order of these two calls is the key order of the list: name, then num. Identifiers
        // and key clones are expected in this order.
        Schema::key(list_, k1_);
        Schema::key(list_, k2_);
        val_build::number_children(list_);
    }
    void TearDown() override {
        // The loaded module has to go while the registries it was loaded into still exist.
        config_.reset();
        tesk_test::stop_registries();
    }

    // An entry with keys name and num, both in its index chain, under the top value.
    val_value_t *entry(val_value_t *top, const char *name, uint32_t num) {
        val_value_t *e = vals_.node(list_);
        // The keys are adopted in reverse of the schema's key order, so any output with name first
        // got its order from the index chain and not from the children.
        vals_.adopt(vals_.u32(k2_, num), e);
        vals_.adopt(vals_.str(k1_, name), e);
        // Both keys have to be children by now, as a missing one makes the chain fail with
        // ERR_MISSING_INDEX_COMPONENT.
        EXPECT_EQ(val_gen_index_chain(list_, e), NO_ERR);
        EXPECT_EQ(vals_.adopt(e, top), NO_ERR);
        return e;
    }
    // A failure becomes text such as "<status 1009>", so that a test can compare success and
    // failure alike. A failed call must also leave the output pointer null; on success the string
    // belongs to the caller and is freed here.
    std::string id(const val_value_t *v, qmx_idfmt_t fmt, xml_msg_hdr_t *msg = nullptr,
                   const val_value_t *stop = nullptr) {
        xmlChar *out = nullptr;
        const status_t res = val_gen_instance_id_ex2(msg, v, stop, fmt, true, &out);
        if (res != NO_ERR) {
            EXPECT_EQ(out, nullptr);
            return "<status " + std::to_string(res) + ">";
        }
        std::string s = S(out);
        qmx_mem_free(out);
        return s;
    }
    std::string index(const val_value_t *e, qmx_idfmt_t fmt, bool quote_all) {
        // Two passes: the first has no buffer and only counts, the second writes. The count leaves
        // out the terminating zero, hence n + 1 for the buffer.
        uint32_t n = 0;
        EXPECT_EQ(val_get_index_string(nullptr, fmt, quote_all, e, nullptr, 0, &n), NO_ERR);
        // Filled with X so that the zero which ends the string can only have come from the call.
        std::vector<xmlChar> buf(n + 1, 'X');
        uint32_t w = 0;
        EXPECT_EQ(val_get_index_string(nullptr, fmt, quote_all, e, buf.data(), n + 1, &w), NO_ERR);
        EXPECT_EQ(w, n);
        return S(buf.data());
    }

    // Members are destroyed in reverse order, so the values go before the schema objects they
    // point to, and the balance outlives both.
    tesk_test::AllocBalance balance_;
    Schema schema_;
    Values vals_;
    std::unique_ptr<config_module::Loaded> config_;
    qmx_module_t *m1_ = nullptr;
    qmx_module_t *m2_ = nullptr;
    obj_template_t *top_ = nullptr;
    obj_template_t *list_ = nullptr;
    obj_template_t *k1_ = nullptr;
    obj_template_t *k2_ = nullptr;
};

// The space in "a b" makes each format show its own escaping: quotes in the first five, %20 in the
// two URL forms. The number is quoted only inside XPath predicates.
TEST_F(ValUtilTest, ListEntryInEveryFormat) {
    val_value_t *top = vals_.node(top_);
    val_value_t *e = entry(top, "a b", 5);
    const struct {
        qmx_idfmt_t fmt;
        const char *want;
    } cases[] = {
        {QMX_IDFMT_DOT, "p:a.p:list[\"a b\",5]"},
        {QMX_IDFMT_XPATH1, "/p:a/p:list[p:name='a b'][p:num='5']"},
        {QMX_IDFMT_XPATH2, "/p:a/p:list[p:name=\"a b\"][p:num=\"5\"]"},
        {QMX_IDFMT_CLI_PATH, "/p:a/p:list 'a b' 5"},
        {QMX_IDFMT_CLI, "a list \"a b\" 5"},
        {QMX_IDFMT_YANGAPI, "/a/list/a%20b/5"},
        {QMX_IDFMT_RESTCONF, "/m:a/list=a%20b,5"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(id(e, c.fmt), c.want) << c.fmt;
    }
    // The first value in the chain is the key leaf name. Its own identifier still carries all the
    // keys of its entry and then adds the leaf.
    EXPECT_EQ(id(val_index_chain(e) ? dlq_firstRec<val_index_t>(val_index_chain(e))->val : nullptr,
                 QMX_IDFMT_RESTCONF),
              "/m:a/list=a%20b,5/name");
}

// An apostrophe in the value switches that one predicate to double quotes. The choice is made for
// each key, so num keeps the usual quote of its format.
TEST_F(ValUtilTest, QuotesInsideXpathKeysStayWhole) {
    val_value_t *top = vals_.node(top_);
    val_value_t *e = entry(top, "it's", 1);
    EXPECT_EQ(id(e, QMX_IDFMT_XPATH1), "/p:a/p:list[p:name=\"it's\"][p:num='1']");
    EXPECT_EQ(id(e, QMX_IDFMT_XPATH2), "/p:a/p:list[p:name=\"it's\"][p:num=\"1\"]");
}

// What the .conf tokenizer reads back as quoted strings.
std::vector<std::string> conf_strings(const std::string &text) {
    // The stream reads straight from the string's memory, so text must outlive it. Mode "r" never
    // writes, which is why casting the const away is acceptable.
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    tk_chain_t *tkc = tk_new_chain();
    tk_setup_chain_conf(tkc, fp, "mem");
    EXPECT_EQ(tk_tokenize_input(tkc, nullptr), NO_ERR) << text;
    std::vector<std::string> out;
    for (tk_token_t *tk = tk_advance(tkc); tk; tk = tk_advance(tkc)) {
        if (tk_type_is_qstring(tk->typ)) {
            // A quoted token without text is kept as an empty string, so that the number and
            // places of the results still match the input.
            out.push_back(tk->val ? S(tk->val) : "");
        }
    }
    // The chain is freed before its input stream is closed.
    tk_free_chain(tkc);
    std::fclose(fp);
    return out;
}

TEST_F(ValUtilTest, SaveFormKeysReadBack) {
    val_value_t *top = vals_.node(top_);
    for (const char *key : {"a b", "it's", "a\"b", "it's \"x\"", "a\\b"}) {
        val_value_t *e = entry(top, key, 7);
        // With quote_all set, even the number is written in quotes. That is why "7" turns up among
        // the quoted strings read back.
        const std::string text = index(e, QMX_IDFMT_CLI_PATH, true);
        EXPECT_EQ(conf_strings(text), (std::vector<std::string>{key, "7"})) << text;
    }
}

// Without quote_all, quotes appear only where needed: plain stays bare, an apostrophe leads to
// double quotes, and a double quote or a space leads to single quotes. Backslashes are written as
// they are.
TEST_F(ValUtilTest, ConfigurePathKeysWithQuotes) {
    val_value_t *top = vals_.node(top_);
    const struct {
        const char *key;
        const char *want;
    } cases[] = {
        {"plain", " plain 1"},
        {"it's", " \"it's\" 1"},
        {"a\"b", " 'a\"b' 1"},
        {"a\\b c", " 'a\\b c' 1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(index(entry(top, c.key, 1), QMX_IDFMT_CLI_PATH, false), c.want) << c.key;
    }
    tesk_test::LogCapture log(LOG_DEBUG_WARN);
    // Neither quote character is free to enclose this key, so this form uses double quotes and
    // logs a warning. The save form tested above reads the same key back whole.
    EXPECT_EQ(index(entry(top, "it's \"x\"", 1), QMX_IDFMT_CLI_PATH, false), " \"it's \"x\"\" 1");
    EXPECT_TRUE(log.contains("Warning: key value of 'list' holds both quote characters")) << log.text();
}

TEST_F(ValUtilTest, KeylessSiblingsGetPositions) {
    obj_template_t *bag = schema_.make(OBJ_KIND_LIST, "bag", top_);
    // The fixture numbers only the children of list_, so top_ is numbered here once bag exists.
    val_build::number_children(top_);
    val_value_t *top = vals_.node(top_);
    val_value_t *b1 = vals_.node(bag);
    ASSERT_EQ(vals_.adopt(b1, top), NO_ERR);
    // A lone instance gets no position. As soon as a second one joins, the identifier of the first
    // changes too, from bag to bag[1], so a string taken earlier does not stay valid.
    EXPECT_EQ(id(b1, QMX_IDFMT_XPATH1), "/p:a/p:bag");
    val_value_t *b2 = vals_.node(bag);
    ASSERT_EQ(vals_.adopt(b2, top), NO_ERR);
    EXPECT_EQ(id(b1, QMX_IDFMT_XPATH1), "/p:a/p:bag[1]");
    EXPECT_EQ(id(b2, QMX_IDFMT_XPATH1), "/p:a/p:bag[2]");
}

TEST_F(ValUtilTest, RestconfQualifiesOnModuleChange) {
    obj_template_t *b = schema_.make(OBJ_KIND_CONTAINER, "b", top_);
    obj_template_t *c = schema_.make(OBJ_KIND_CONTAINER, "c", b, m2_);
    val_value_t *top = vals_.node(top_);
    val_value_t *bv = vals_.node(b);
    val_value_t *cv = vals_.node(c);
    cv->nsid = m2_->nsid;
    ASSERT_EQ(vals_.adopt(cv, bv), NO_ERR);
    ASSERT_EQ(vals_.adopt(bv, top), NO_ERR);
    // The module name is written at the top and again only where the module changes: a gets m, b
    // inherits it, and c switches to m2. The other formats put a prefix on every step.
    EXPECT_EQ(id(cv, QMX_IDFMT_RESTCONF), "/m:a/b/m2:c");
    EXPECT_EQ(id(cv, QMX_IDFMT_DOT), "p:a.p:b.q:c");
    // The stop value and all above it are left out, so the path begins at b. When the stop is the
    // value itself nothing remains to write, which is an error.
    EXPECT_EQ(id(cv, QMX_IDFMT_XPATH1, nullptr, top), "/p:b/q:c");
    EXPECT_EQ(id(cv, QMX_IDFMT_XPATH1, nullptr, cv), "<status 1009>");
}

TEST_F(ValUtilTest, RpcInputParameter) {
    obj_template_t *rpc = schema_.make(OBJ_KIND_RPC, "op", nullptr, m1_);
    obj_template_t *in = schema_.rpcio(rpc, "input");
    obj_template_t *parm = schema_.leaf("parm", in);
    val_value_t *inv = vals_.node(in);
    val_value_t *pv = vals_.str(parm, "x");
    ASSERT_EQ(vals_.adopt(pv, inv), NO_ERR);
    // The value tree starts at input, so the rpc wrapper and the operation name are added from the
    // schema, while the input node itself does not appear in the path.
    EXPECT_EQ(id(pv, QMX_IDFMT_XPATH1), "/nc:rpc/p:op/p:parm");
    EXPECT_EQ(id(pv, QMX_IDFMT_CLI), "rpc op parm");

    xml_msg_hdr_t msg{};
    // The header needs its init before use and its clean afterwards. Passing it here gives the
    // same prefixes as passing none.
    xml_msg_init_hdr(&msg);
    EXPECT_EQ(id(pv, QMX_IDFMT_XPATH1, &msg), "/nc:rpc/p:op/p:parm");
    xml_msg_clean_hdr(&msg);
}

TEST_F(ValUtilTest, SplitIdentifier) {
    val_value_t *top = vals_.node(top_);
    xmlChar *out = nullptr;
    // The last step need not exist as a value: it is given as a namespace id and a name, and
    // appended to the path of its parent.
    ASSERT_EQ(val_gen_split_instance_id(nullptr, top, QMX_IDFMT_XPATH1, m2_->nsid, X("leaf"), true, &out),
              NO_ERR);
    EXPECT_EQ(S(out), "/p:a/q:leaf");
    qmx_mem_free(out);
    // Namespace id 0 belongs to no registered namespace. The call still succeeds and writes the
    // prefix inv.
    ASSERT_EQ(val_gen_split_instance_id(nullptr, top, QMX_IDFMT_XPATH1, 0, X("leaf"), true, &out), NO_ERR);
    EXPECT_EQ(S(out), "/p:a/inv:leaf");
    qmx_mem_free(out);
    EXPECT_EQ(val_gen_split_instance_id(nullptr, top, QMX_IDFMT_XPATH1, 0, nullptr, true, &out),
              ERR_MISSING_PARAMETER);
}

TEST_F(ValUtilTest, WritesStayInsideTheBuffer) {
    val_value_t *top = vals_.node(top_);
    val_value_t *e = entry(top, "abc", 12);
    uint32_t n = 0;
    // Measures the full length first, to compare with the count of the call whose buffer is too
    // small.
    ASSERT_EQ(get_instance_string(nullptr, QMX_IDFMT_XPATH1, e, nullptr, true, nullptr, 0, &n), NO_ERR);
    // One byte more than the size passed on, set to Z as a guard. With size 8 the text is cut to
    // the seven characters "/p:a/p:" plus its zero, which leaves index 8 untouched.
    std::vector<xmlChar> small(8 + 1, 'Z');
    uint32_t w = 0;
    ASSERT_EQ(get_instance_string(nullptr, QMX_IDFMT_XPATH1, e, nullptr, true, small.data(), 8, &w), NO_ERR);
    // Since the count is that of the whole identifier, a caller can tell from it that the text was
    // cut.
    EXPECT_EQ(w, n) << "the count goes on past the end";
    EXPECT_EQ(S(small.data()), "/p:a/p:");
    EXPECT_EQ(small[8], 'Z') << "nothing written past the size";
}

TEST_F(ValUtilTest, IndexChainOrderAndFailures) {
    val_value_t *e = vals_.node(list_);
    val_value_t *num = vals_.u32(k2_, 3);
    ASSERT_EQ(vals_.adopt(num, e), NO_ERR);
    // Only num is present, so the chain cannot be completed. The failed call leaves no partial
    // chain behind.
    EXPECT_EQ(val_gen_index_chain(list_, e), ERR_MISSING_INDEX_COMPONENT);
    EXPECT_EQ(val_index_chain(e), nullptr);
    ASSERT_EQ(new_index(num), NO_ERR);
    val_value_t *name = vals_.str(k1_, "n");
    ASSERT_EQ(vals_.adopt(name, e), NO_ERR);
    // num is already chained; name must go ahead of it.
    ASSERT_EQ(new_index(name), NO_ERR);
    std::vector<const val_value_t *> order;
    for (auto *ix = dlq_firstRec<val_index_t>(val_index_chain(e)); ix; ix = dlq_nextRec(ix)) {
        order.push_back(ix->val);
    }
    EXPECT_EQ(order, (std::vector<const val_value_t *>{name, num}));
    // Linking a value into the chain also flags it as a key.
    EXPECT_TRUE(name->flags & VAL_FL_KEY);
    EXPECT_EQ(new_index(nullptr), ERR_MISSING_PARAMETER);
    val_value_t *loose = vals_.str(k1_, "x");
    // A key leaf that no entry has adopted has no chain to join. The checks after it use a
    // container where a list or a list entry is expected.
    EXPECT_EQ(new_index(loose), ERR_OPERATION_FAILED);
    EXPECT_EQ(val_gen_index_chain(top_, e), ERR_OPERATION_FAILED);
    val_value_t *nolist = vals_.node(top_);
    EXPECT_EQ(val_gen_index_comp(dlq_firstRec<obj_key_t>(&list_->def.list->keyQ), nolist),
              ERR_OPERATION_FAILED);
}

TEST_F(ValUtilTest, KeyClonesAreDeepCopiesInnermostListFirst) {
    obj_template_t *inner = schema_.make(OBJ_KIND_LIST, "inner", list_);
    obj_template_t *id = schema_.leaf("id", inner, QMX_BT_UINT32);
    obj_template_t *v = schema_.leaf("v", inner);
    Schema::key(inner, id);
    val_build::number_children(list_);
    val_build::number_children(inner);
    val_value_t *top = vals_.node(top_);
    val_value_t *e = entry(top, "alpha", 7);
    // entry() returns only the entry, so its key leafs are fetched through the chain, name first
    // and then num.
    val_value_t *name = dlq_firstRec<val_index_t>(val_index_chain(e))->val;
    val_value_t *num = dlq_nextRec(dlq_firstRec<val_index_t>(val_index_chain(e)))->val;
    val_value_t *ie = vals_.node(inner);
    val_value_t *idval = vals_.u32(id, 42);
    vals_.adopt(idval, ie);
    val_value_t *leaf = vals_.str(v, "text");
    vals_.adopt(leaf, ie);
    ASSERT_EQ(val_gen_index_chain(inner, ie), NO_ERR);
    ASSERT_EQ(vals_.adopt(ie, e), NO_ERR);

    // Each row expects the keys of every list from the starting node upwards, innermost list first
    // but in schema order within a list. The leaf v gives the same keys as its entry, being no key
    // itself, and a node above all lists gives an empty queue with NO_ERR.
    struct Case {
        const char *what;
        const val_value_t *from;
        std::vector<std::string> keys;  // name=value, in queue order
    } cases[] = {
        {"container above every list", top, {}},
        {"list entry", e, {"name=alpha", "num=7"}},
        {"nested entry", ie, {"id=42", "name=alpha", "num=7"}},
        {"leaf in the nested entry", leaf, {"id=42", "name=alpha", "num=7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new queue for each row keeps the clones of one row out of the next.
        val_build::QueueGuard keys;
        ASSERT_EQ(val_gen_keyclones(c.from, &keys.q), NO_ERR);
        std::vector<std::string> got;
        for (auto *k = dlq_firstRec<val_value_t>(&keys.q); k; k = dlq_nextRec(k)) {
            xmlChar *text = val_make_sprintf_string(k);
            got.push_back(S(k->name) + "=" + S(text));
            qmx_mem_free(text);
            // A copy of its own: the key leaf in the tree is neither moved nor shared.
            EXPECT_NE(k, name);
            EXPECT_NE(k, num);
            EXPECT_NE(k, idval);
            // Only a string key has separately allocated text, so the check that the copy is deep
            // is made on name; the other two keys are numbers.
            if (k->obj == k1_) {
                EXPECT_NE(k->v.str, name->v.str);
            }
        }
        EXPECT_EQ(got, c.keys);
    }
    val_build::QueueGuard keys;
    EXPECT_EQ(val_gen_keyclones(nullptr, &keys.q), ERR_MISSING_PARAMETER);
    EXPECT_EQ(val_gen_keyclones(e, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_TRUE(dlq_isEmpty(&keys.q));
}

TEST_F(ValUtilTest, RootValueIsSlash) {
    obj_template_t *root = schema_.make(OBJ_KIND_CONTAINER, "config");
    // The flag, not the name config, makes this a root, and its path is a bare slash.
    root->flags |= OBJ_FL_ROOT;
    val_value_t *rv = vals_.node(root);
    EXPECT_EQ(id(rv, QMX_IDFMT_XPATH1), "/");
    val_value_t *top = vals_.node(top_);
    EXPECT_EQ(id(top, QMX_IDFMT_XPATH1), "/p:a");
}

}  // namespace

namespace {

TEST_F(ValUtilTest, PurgedKeyLeafLosesItsIndexEntry) {
    val_value_t *top = vals_.node(top_);
    val_value_t *e = entry(top, "bad", 1);
    val_value_t *name = dlq_firstRec<val_index_t>(val_index_chain(e))->val;
    // Marks one key leaf as failed, and the top too. The purge removes the leaf but keeps the top
    // it starts from, and only resets its status.
    name->res = ERR_INVALID_VALUE;
    top->res = ERR_INVALID_VALUE;
    val_purge_errors_from_root(top);
    EXPECT_EQ(top->res, NO_ERR);
    // The chain holds pointers to key leafs, so removing a leaf has to drop its link as well, or
    // the chain would point at a removed value.
    ASSERT_EQ(dlq_count(val_index_chain(e)), 1u);
    EXPECT_EQ(dlq_firstRec<val_index_t>(val_index_chain(e))->val->obj, k2_);
    EXPECT_EQ(val_build::child_names(e), "num");
}

TEST_F(ValUtilTest, BuildIndexChains) {
    val_value_t *top = vals_.node(top_);
    // Built by hand, because entry() would already have made the chain that this test expects the
    // walk from the top to build.
    val_value_t *e = vals_.node(list_);
    vals_.adopt(vals_.u32(k2_, 4), e);
    vals_.adopt(vals_.str(k1_, "x"), e);
    vals_.adopt(e, top);
    ASSERT_EQ(val_build_index_chains_top(top), NO_ERR);
    EXPECT_EQ(id(e, QMX_IDFMT_RESTCONF), "/m:a/list=x,4");
    // A walk cannot start at a leaf, so the key value is refused.
    EXPECT_EQ(val_build_index_chains_top(dlq_firstRec<val_index_t>(val_index_chain(e))->val),
              ERR_INVALID_VALUE);
}

TEST_F(ValUtilTest, PartialLocksBySession) {
    top_->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    val_value_t *top = vals_.node(top_);
    val_value_t *e = entry(top, "x", 1);
    plock_cb_t lock{};
    lock.plock_id = 9;
    lock.sid = 12;
    uint32_t holder = 0;
    EXPECT_EQ(val_ok_to_partial_lock(top, 12, &holder), NO_ERR);
    ASSERT_EQ(val_set_partial_lock(e, &lock), NO_ERR);
    // The lock sits on the entry, below the node asked about, and still blocks it. Another session
    // is denied and told the holder, 12; the holder itself gets a different status, and session 0
    // is not valid at all.
    EXPECT_EQ(val_ok_to_partial_lock(top, 13, &holder), ERR_LOCK_DENIED);
    EXPECT_EQ(holder, 12u);
    EXPECT_EQ(val_ok_to_partial_lock(top, 12, &holder), ERR_RESOURCE_DENIED);
    EXPECT_EQ(val_ok_to_partial_lock(top, 0, &holder), ERR_INVALID_VALUE);
    plock_cb_t other{};
    other.sid = 13;
    EXPECT_EQ(val_set_partial_lock(e, &other), ERR_LOCK_DENIED);
    // Clearing starts at the top and reaches the lock further down, so the caller need not know
    // which nodes were locked.
    val_clear_partial_lock(top, &lock);
    EXPECT_EQ(val_ok_to_partial_lock(top, 13, &holder), NO_ERR);
}

// An edit may not write through another session's lock: on the node, on an ancestor when
// asked, and below the node for the operations that replace or remove a subtree.
TEST_F(ValUtilTest, WritesThroughAnotherSessionsLock) {
    top_->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    val_value_t *top = vals_.node(top_);
    val_value_t *e = entry(top, "x", 1);
    val_value_t *key = val_get_first_child(e);
    plock_cb_t lock{};
    lock.plock_id = 9;
    lock.sid = 12;
    ASSERT_EQ(val_set_partial_lock(e, &lock), NO_ERR);
    uint32_t lockid = 0;
    cfg_init();
    EXPECT_EQ(val_write_partial_lock_ok(top, OP_EDITOP_MERGE, 13, false, &lockid), ERR_OPERATION_FAILED)
        << "no running datastore";
    ASSERT_EQ(new_template(CFG_RUNNING_ID), NO_ERR);
    cfg_set_state(CFG_RUNNING_ID, CFG_ST_READY);
    cfg_template_t *running = cfg_get_datastore(CFG_RUNNING_ID);
    // The entry is locked, but the running datastore has no lock registered, so even a replace
    // passes without the nodes being looked at.
    EXPECT_EQ(val_write_partial_lock_ok(top, OP_EDITOP_REPLACE, 13, false, &lockid), NO_ERR)
        << "no lock in the datastore";
    status_t res = NO_ERR;
    // Any registered lock makes the check look at the nodes. This one belongs to session 14 and
    // covers none of them; the denials below come from lock 9 of session 12.
    ASSERT_EQ(cfg_add_partial_lock(running, plock_cb_new(14, &res)), NO_ERR);
    // A merge on top passes over the lock below it, but a replace there would take the locked
    // entry along. Session 12 may delete through its own lock. The key leaf is below the locked
    // entry, so it is refused only when ancestors are checked too.
    struct Row {
        val_value_t *val;
        op_editop_t op;
        uint32_t sid;
        boolean ancestors;
        status_t want;
    } rows[] = {
        {top, OP_EDITOP_NONE, 13, false, NO_ERR},
        {top, OP_EDITOP_MERGE, 13, false, NO_ERR},
        {top, OP_EDITOP_REPLACE, 13, false, ERR_NODE_IS_PROTECTED_BY_A_PARTIAL_LOCK},
        {top, OP_EDITOP_DELETE, 12, false, NO_ERR},
        {e, OP_EDITOP_MERGE, 13, false, ERR_NODE_IS_PROTECTED_BY_A_PARTIAL_LOCK},
        {key, OP_EDITOP_MERGE, 13, false, NO_ERR},
        {key, OP_EDITOP_MERGE, 13, true, ERR_NODE_IS_PROTECTED_BY_A_PARTIAL_LOCK},
    };
    for (const auto &r : rows) {
        lockid = 0;
        EXPECT_EQ(val_write_partial_lock_ok(r.val, r.op, r.sid, r.ancestors, &lockid), r.want)
            << S(r.val->name) << " op " << r.op << " sid " << r.sid;
        // The lock id is filled in only on refusal and names the lock in the way; otherwise the
        // zero set before the call remains.
        EXPECT_EQ(lockid, r.want == NO_ERR ? 0u : 9u);
    }
    // Without this flag the node is state data, which an edit may not write, whatever the locks
    // say.
    top_->flags &= ~OBJ_FL_CONFIG;
    EXPECT_EQ(val_write_partial_lock_ok(top, OP_EDITOP_MERGE, 13, false, &lockid), ERR_MAX_ACCESS_EXCEEDED);
    top_->flags |= OBJ_FL_CONFIG;
    cfg_cleanup();

    // A replacing value takes the lock over.
    val_value_t *copy = vals_.node(list_);
    // After the move the old entry is free for session 13 and the copy is held by session 12, so
    // there is no moment at which both carry the lock.
    val_move_partial_lock(e, copy);
    uint32_t holder = 0;
    EXPECT_EQ(val_ok_to_partial_lock(e, 13, &holder), NO_ERR);
    EXPECT_EQ(val_ok_to_partial_lock(copy, 13, &holder), ERR_LOCK_DENIED);
}

TEST_F(ValUtilTest, EmptyDatastoreTable) {
    cfg_init();
    // The table is initialised but holds no running datastore yet, so asking for its root gives
    // null.
    EXPECT_EQ(cfg_get_root(CFG_RUNNING_ID), nullptr);
    ASSERT_EQ(new_template(CFG_RUNNING_ID), NO_ERR);
    cfg_set_state(CFG_RUNNING_ID, CFG_ST_READY);
    cfg_template_t *running = cfg_get_datastore(CFG_RUNNING_ID);
    EXPECT_EQ(cfg_first_partial_lock(running), nullptr);
    status_t res = NO_ERR;
    plock_cb_t *plock = plock_cb_new(11, &res);
    ASSERT_NE(plock, nullptr);
    ASSERT_EQ(cfg_add_partial_lock(running, plock), NO_ERR);
    EXPECT_EQ(cfg_first_partial_lock(running), plock);
    EXPECT_EQ(plock_get_sid(plock), 11u);
    // With one lock registered, the list ends right after it.
    EXPECT_EQ(cfg_next_partial_lock(plock), nullptr);
    EXPECT_EQ(cfg_get_datastore(7), nullptr);
    cfg_cleanup();
}

}  // namespace

namespace {

// Passed as the cookie of the lookup callback, so that the lookup can return values made by the
// test.
struct Vars {
    val_value_t *pw = nullptr;
    val_value_t *box = nullptr;
};

// The name is given with its length, so only the first len characters count. An unknown name
// returns null, which the resolver reports as ERR_VARIABLE_NOT_FOUND.
val_value_t *lookup_var(void *cookie, const xmlChar *name, uint32_t len) {
    auto *vars = static_cast<Vars *>(cookie);
    const std::string n(tesk_test::S(name).substr(0, len));
    return n == "pw" ? vars->pw : n == "box" ? vars->box : nullptr;
}

TEST_F(ValUtilTest, ResolveVariableExpressions) {
    obj_template_t *pwobj = schema_.leaf("pw", top_);
    pwobj->flags |= OBJ_FL_PASSWORD;
    // The password flag does not mask the text: $pw resolves to the stored string. The second
    // value is a container, which has no text to insert, so $box is skipped.
    Vars vars{vals_.str(pwobj, "s3cret"), vals_.node(top_)};
    val_value_t *leaf = vals_.str(k1_, "x");
    xmlChar *out = nullptr;
    // The setting is global, so it is saved here and put back at the end for the sake of later
    // tests.
    const bool saved_templates = qmx_get_use_data_templates();
    qmx_set_use_data_templates(true);
    var_set_lookup_callback(lookup_var, &vars);

    EXPECT_EQ(val_resolve_varexpr(leaf, &out), INFO_OPERATION_SKIPPED) << "no expression";
    const struct {
        const char *expr;
        status_t want;
        const char *text;
    } cases[] = {
        {"$pw", NO_ERR, "s3cret"},
        {"$box", INFO_OPERATION_SKIPPED, nullptr},
        {"$nope", ERR_VARIABLE_NOT_FOUND, nullptr},
        {"", ERR_OPERATION_FAILED, nullptr},
    };
    for (const auto &c : cases) {
        val_extra_t *extra = val_get_or_make_extra(leaf);
        // The value owns its expression as an allocated string, so the one from the previous row
        // is freed before it is replaced.
        qmx_mem_free(extra->varexpr);
        extra->varexpr = xml_strdup(X(c.expr));
        EXPECT_EQ(val_resolve_varexpr(leaf, &out), c.want) << c.expr;
        EXPECT_EQ(out ? S(out) : std::string("<null>"), c.text ? c.text : "<null>") << c.expr;
        qmx_mem_free(out);
        // Reset so that a row which writes no output is not compared with, or freed through, the
        // pointer of the row before.
        out = nullptr;
    }
    // The leaf still has an expression from the last row, so the skip is due to the flag alone.
    leaf->flags |= VAL_FL_NO_VAREXPR;
    EXPECT_EQ(val_resolve_varexpr(leaf, &out), INFO_OPERATION_SKIPPED);
    leaf->flags &= ~VAL_FL_NO_VAREXPR;
    // The callback holds a pointer to the local vars, so it has to be removed before this test
    // returns.
    var_clear_lookup_callback();
    EXPECT_EQ(val_resolve_varexpr(leaf, &out), INFO_OPERATION_SKIPPED) << "no lookup installed";
    qmx_set_use_data_templates(saved_templates);
}

}  // namespace
