// Value records, encodings, result formats, the PID file, the build number and the
// retrieval filter records.

#include "qmx_valrec.h"
#include "qmxmod_futil.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "getcb.h"
#include "obj.h"
#include "obj_key.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "support/test_util.h"
#include "xml_util.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::X;

// A null object is a plain "no", so the flag can be asked for without a null check first.
TEST(ValRec, GenericObjectFlag) {
    obj_template_t obj{};
    EXPECT_FALSE(qmx_obj_is_generic(&obj));
    obj.flags_two = OBJ_FL2_GENERIC;
    EXPECT_TRUE(qmx_obj_is_generic(&obj));
    EXPECT_FALSE(qmx_obj_is_generic(nullptr));
}

// The last dot of the file name decides. "a.xml.txt" is text because "txt" comes last, and
// ".hidden.json" is JSON. A dot that opens the name starts no extension, so ".xml" is text, and
// the dot in "dir.v/readme" belongs to the folder part.
TEST(ValRec, ResultFormatByExtension) {
    struct Case {
        const char *name;
        qmx_result_format_t want;
    } cases[] = {
        {"out.xml", QMX_RF_XML},    {"out.json", QMX_RF_JSON},     {"a.js", QMX_RF_TEXT},
        {"data.log", QMX_RF_TEXT},  {"noextension", QMX_RF_TEXT},  {".xml", QMX_RF_TEXT},
        {"a.xml.txt", QMX_RF_TEXT}, {".hidden.json", QMX_RF_JSON}, {"dir.v/readme", QMX_RF_TEXT},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qmx_get_file_result_format(X(c.name)), c.want) << c.name;
    }
}

// Sends ids out to text and back in, then tries the limits of both directions. The text that
// qmx_txid2str hands out belongs to the caller, who releases it with qmx_mem_free.
TEST(ValRec, TransactionIdText) {
    tesk_test::AllocBalance balance;
    for (uint64_t id : {uint64_t{0}, uint64_t{42}, UINT64_MAX}) {
        xmlChar *text = nullptr;
        ASSERT_EQ(qmx_txid2str(id, &text), NO_ERR);
        EXPECT_EQ(std::string(to_char(text)), std::to_string(id));
        // Starts at 1, which is none of the ids tried, so a parser that reported success without
        // storing a value would be caught even for id 0.
        uint64_t back = 1;
        EXPECT_EQ(qmx_str2txid(text, &back), NO_ERR);
        EXPECT_EQ(back, id);
        qmx_mem_free(text);
    }
    xmlChar *text = nullptr;
    // UINT64_MAX is 18446744073709551615, the longest text an id can have: 20 digits.
    ASSERT_EQ(qmx_txid2str(UINT64_MAX, &text), NO_ERR);
    EXPECT_EQ(std::string(to_char(text)).size(), 20u);
    qmx_mem_free(text);
    uint64_t id = 0;
    EXPECT_EQ(qmx_str2txid(X(""), &id), ERR_INVALID_NUMBER);
    // One more than UINT64_MAX. It has to be refused as out of range; plain 64-bit arithmetic
    // would wrap it round to 0.
    EXPECT_EQ(qmx_str2txid(X("18446744073709551616"), &id), ERR_VALUE_NOT_IN_RANGE);
    EXPECT_EQ(qmx_str2txid(nullptr, &id), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_txid2str(1, nullptr), ERR_MISSING_PARAMETER);
}

TEST(ValRec, BuildNumberNeedsRoomForItsTerminator) {
    // Filled with x's so that a missing terminator shows: the text would then read "108c3xx".
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(qmx_get_build_number(buf, 6), NO_ERR);
    EXPECT_STREQ(buf, "108c3");
    // Five bytes hold the five characters but not the terminator. The array itself has room for
    // eight, so it is the size argument that is being obeyed.
    EXPECT_EQ(qmx_get_build_number(buf, 5), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(qmx_get_build_number(nullptr, 6), ERR_MISSING_PARAMETER);
}

TEST(ValRec, EncodingNamesAndVersions) {
    // Two YANG names lead to CBOR, but the way back gives "encode-cbor". A bare "json" lacks the
    // prefix and counts as no encoding.
    EXPECT_EQ(qmx_cvt_encoding_yang_str(X("encode-cbor")), QMX_MSG_ENC_CBOR);
    EXPECT_EQ(qmx_cvt_encoding_yang_str(X("encode-yang-cbor")), QMX_MSG_ENC_CBOR);
    EXPECT_EQ(qmx_cvt_encoding_yang_str(X("encode-json")), QMX_MSG_ENC_JSON);
    EXPECT_EQ(qmx_cvt_encoding_yang_str(X("json")), QMX_MSG_ENC_NONE);
    EXPECT_STREQ(to_char(qmx_cvt_encoding_yang_enum(QMX_MSG_ENC_CBOR)), "encode-cbor");
    // Both name tables must agree with their inverse for the four encodings, QMX_MSG_ENC_NONE
    // included.
    for (auto enc : {QMX_MSG_ENC_NONE, QMX_MSG_ENC_XML, QMX_MSG_ENC_JSON, QMX_MSG_ENC_CBOR}) {
        EXPECT_EQ(qmx_cvt_encoding_str(qmx_cvt_encoding_enum(enc)), enc);
        EXPECT_EQ(qmx_cvt_encoding_yang_str(qmx_cvt_encoding_yang_enum(enc)), enc);
    }
    LogCapture log(LOG_DEBUG_WRITE);
    // 9 is no encoding of the enum. The answer is an empty string, not null, so a caller may still
    // print it; the mistake shows up in the log, which is why the capture starts first.
    EXPECT_STREQ(to_char(qmx_cvt_encoding_enum(static_cast<qmx_msg_encoding_t>(9))), "");
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
    // The argument is a code, not the version itself: 2 stands for "1.1" and 1 for "1", and the
    // other values tried give "none".
    EXPECT_STREQ(to_char(qmx_get_yang_version_str(2)), "1.1");
    EXPECT_STREQ(to_char(qmx_get_yang_version_str(1)), "1");
    EXPECT_STREQ(to_char(qmx_get_yang_version_str(0)), "none");
    EXPECT_STREQ(to_char(qmx_get_yang_version_str(5)), "none");
}

TEST(ValRec, EnumBitAndBinaryRecords) {
    tesk_test::AllocBalance balance;
    qmx_enum_t e1;
    qmx_enum_t e2;
    qmx_init_enum(&e1);
    qmx_init_enum(&e2);
    // Gives the record a name of its own on the heap, so that setting a new name has something to
    // release.
    e1.dname = xml_strdup(X("old"));
    ASSERT_EQ(qmx_set_enum(X("blue"), 3, &e1), NO_ERR);
    EXPECT_EQ(e1.dname, nullptr) << "a private copy is dropped when the name is set";
    ASSERT_EQ(qmx_set_enum(X("red"), 1, &e2), NO_ERR);
    // The names decide the order here: "blue" sorts before "red" although its value 3 is greater
    // than 1.
    EXPECT_LT(qmx_compare_enums(&e1, &e2), 0);
    EXPECT_EQ(qmx_set_enum(nullptr, 1, &e2), ERR_MISSING_PARAMETER);
    // Cleaning resets the fields and leaves the record itself alone, which here lives on the
    // stack.
    qmx_clean_enum(&e1);
    EXPECT_EQ(e1.name, nullptr);
    EXPECT_EQ(e1.val, 0);

    qmx_bit_t b0{};
    qmx_bit_t b31{};
    b31.pos = 31;
    // Neither bit has a name yet, so the positions 0 and 31 settle the order.
    EXPECT_EQ(qmx_compare_bits(&b0, &b31), -1);
    EXPECT_EQ(qmx_compare_bits(&b31, &b0), 1);
    EXPECT_EQ(qmx_compare_bits(&b31, &b31), 0);
    b31.dname = xml_strdup(X("b"));
    qmx_clean_bit(&b31);
    EXPECT_EQ(b31.pos, 0u);

    qmx_binary_t *bin = qmx_new_binary();
    bin->ustr = static_cast<unsigned char *>(qmx_mem_alloc(4));
    bin->ubufflen = 4;
    // The buffer is released together with its record, so it must come from qmx_mem_alloc and must
    // not be freed separately.
    qmx_free_binary(bin);
    qmx_free_binary(nullptr);
}

// Key values for a lookup of the object; the lookup takes them all.
getcb_get2_lookup_t *lookup_with(obj_template_t *obj, int nkeys) {
    dlq_hdr_t keys;
    dlq_createSQue(&keys);
    for (int i = 0; i < nkeys; i++) {
        dlq_enque(&getcb_new_keyval3(X("k"), obj, 0)->qhdr, &keys);
    }
    getcb_get2_lookup_t *lookup = getcb_new_get2_lookup(obj, &keys);
    // The queue header is a local of this function. Key values still linked to it would be lost on
    // return, so the lookup must have taken them over.
    EXPECT_TRUE(dlq_isEmpty(&keys));
    return lookup;
}

// Builds a filter three levels deep with something in its queues and control blocks, then releases
// it by one call on the top.
TEST(ValRec, FilterPointersFreeTheirWholeTree) {
    tesk_test::AllocBalance balance;
    obj_template_t *list = obj_new_template(OBJ_KIND_LIST);
    obj_template_t *cont = obj_new_template(OBJ_KIND_CONTAINER);
    ASSERT_TRUE(list && cont);
    // Two keys, so that a lookup with one value is incomplete and one with two values is complete.
    for (int i = 0; i < 2; i++) {
        dlq_enque(&obj_new_key()->qhdr, &list->def.list->keyQ);
    }
    qmx_filptr_t *top = qmx_new_filptr();
    ASSERT_NE(top, nullptr);
    top->get2cb = getcb_new_get2cb();
    top->get2cb->txid_str = xml_strdup(X("17"));
    getcb_add_return_get2cb(top->get2cb, getcb_new_get2cb());
    getcb_get2_lookup_t *partial = lookup_with(list, 1);
    getcb_get2_lookup_t *full = lookup_with(list, 2);
    getcb_get2_lookup_t *plain = lookup_with(cont, 0);
    EXPECT_FALSE(partial->complete) << "a list lookup needs a value for every key";
    EXPECT_TRUE(full->complete);
    // A container has no keys here, so a lookup with no values already has all it needs.
    EXPECT_TRUE(plain->complete);
    // From here on the lookups belong to the filter through its three queues and are not freed by
    // the test.
    dlq_enque(&partial->qhdr, &top->get2_lookupQ);
    dlq_enque(&full->qhdr, &top->get2_matchQ);
    dlq_enque(&plain->qhdr, &top->get2_selectQ);
    for (int i = 0; i < 3; i++) {
        qmx_filptr_t *child = qmx_new_filptr();
        qmx_filptr_t *grandchild = qmx_new_filptr();
        grandchild->get2cb = getcb_new_get2cb();
        dlq_enque(&lookup_with(list, 2)->qhdr, &grandchild->get2_lookupQ);
        dlq_enque(&grandchild->qhdr, &child->childQ);
        dlq_enque(&child->qhdr, &top->childQ);
    }
    free_filptr(top);
    free_filptr(nullptr);
    // The lookups were built from these templates, so the templates go last. Freeing the filter
    // does not free them.
    obj_free_template(list);
    obj_free_template(cont);
}

// Points HOME at a temporary folder so that the PID file lands there and not in the user's own
// work folder.
class ValRecPidFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before qmxmod_init, since the tests expect the work folder to follow this
        // HOME.
        env_home_ = std::make_unique<tesk_test::EnvGuard>("HOME", tmp_.str().c_str());
        ASSERT_EQ(qmxmod_init(), NO_ERR);
        spec_ = tmp_.str() + "/.dararez/prog.pid";
        // Made by hand because some tests write a PID file here before the code under test has
        // run.
        std::filesystem::create_directory(tmp_.str() + "/.dararez");
    }
    void TearDown() override {
        // Drops a PID file that a failed test left behind, while the module is still set up.
        qmx_cleanup_pidfile();
        qmxmod_cleanup();
    }
    // Members are destroyed in reverse order, so HOME is restored before the folder it names is
    // removed.
    tesk_test::TempDir tmp_;
    std::unique_ptr<tesk_test::EnvGuard> env_home_;
    std::string spec_;
};

TEST_F(ValRecPidFile, OneFilePerProcessRemovedAtCleanup) {
    ASSERT_EQ(qmx_create_pidfile(X("prog"), false), NO_ERR);
    EXPECT_EQ(tesk_test::read_file(spec_), std::to_string(getpid()) + "\n");
    EXPECT_EQ(std::string(to_char(qmx_get_pidfile())), spec_);
    LogCapture log(LOG_DEBUG_ERROR);
    // The file holds this very process's id, yet a second request is still refused.
    EXPECT_EQ(qmx_create_pidfile(X("prog"), false), ERR_ENTRY_EXISTS);
    EXPECT_TRUE(log.contains("\nError: PID file (" + spec_ + ") already exists"));
    // TearDown calls this again, so it has to accept that there is no file left.
    qmx_cleanup_pidfile();
    EXPECT_FALSE(std::filesystem::exists(spec_));
    EXPECT_EQ(qmx_create_pidfile(nullptr, false), ERR_MISSING_PARAMETER);
}

TEST_F(ValRecPidFile, ARunningInstancesFileIsLeftAsItWas) {
    // The parent is a process other than this one that is running, which makes its id a fitting
    // owner of the file.
    const std::string other = std::to_string(getppid()) + "\n";
    tesk_test::write_file(spec_, other);
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(qmx_create_pidfile(X("prog"), false), ERR_ENTRY_EXISTS);
    EXPECT_TRUE(log.contains(spec_)) << log.text();
    EXPECT_TRUE(log.contains(std::to_string(getppid()))) << log.text();
    EXPECT_EQ(tesk_test::read_file(spec_), other);
    // A refused request records no file name; that is what keeps the cleanup below from removing
    // another process's file.
    EXPECT_EQ(qmx_get_pidfile(), nullptr);
    qmx_cleanup_pidfile();
    EXPECT_TRUE(std::filesystem::exists(spec_)) << "not ours to remove";
}

TEST_F(ValRecPidFile, AStaleFileIsReplaced) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit leaves the child without running exit handlers or flushing copied output buffers,
        // which belong to the parent's test run.
        _exit(0);
    }
    // Until it is waited for, an ended child still occupies its id and would look like a running
    // owner.
    waitpid(child, nullptr, 0);  // its process id now names no process
    tesk_test::write_file(spec_, std::to_string(child) + "\n");
    ASSERT_EQ(qmx_create_pidfile(X("prog"), false), NO_ERR);
    EXPECT_EQ(tesk_test::read_file(spec_), std::to_string(getpid()) + "\n");
}

}  // namespace
