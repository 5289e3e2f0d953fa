// XML files and texts loaded into value trees through dummy sessions: the file name check,
// documents without an object, the load flags, and texts read from memory without any
// temporary file.

#include "mgr_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "mgr/mgr_parse_fixture.h"
#include "val_child.h"

namespace {

using mgr_parse_fixture::MgrParse;
using mgr_parse_fixture::ValPtr;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// Load files are named "*.xml", and nothing else is opened.
TEST_F(MgrParse, LoadNeedsAnXmlFileName) {
    // Each name misses the ending in its own way: another extension, upper case, no dot, and
    // ".xml" in the middle. The file exists and holds a root element that fits the object, so the
    // refusal can only come from the name.
    for (const char *name : {"data.txt", "data.XML", "xml", "data.xml.bak"}) {
        tesk_test::write_file(tmp_.file(name), "<top xmlns=\"urn:ex\"/>");
        LogCapture log(LOG_DEBUG_DEBUG);
        status_t res = NO_ERR;
        ValPtr val(mgr_load(X(tmp_.file(name).c_str()), ex_obj("top"), FALSE, FALSE, FALSE, &res));
        EXPECT_EQ(val, nullptr) << name;
        EXPECT_EQ(res, ERR_OPERATION_NOT_SUPPORTED) << name;
        // The leading newline in the searched text makes the message match only at the start of a
        // log line.
        EXPECT_TRUE(log.contains("\nmgr_load: XML file required (" + tmp_.file(name) + ")")) << log.text();
    }
}

// With a null object there is no schema to convert by, so the child "a" is checked as the string
// "1", not as a number.
TEST_F(MgrParse, LoadWithoutObjectIsAnyDataNamedAfterTheRoot) {
    tesk_test::write_file(tmp_.file("thing.xml"), "<thing><a>1</a><b/></thing>");
    status_t res = NO_ERR;
    ValPtr val(mgr_load_extern_file(X(tmp_.file("thing.xml").c_str()), nullptr, &res));
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(S(val->name), "thing");
    EXPECT_TRUE(val_obj_is_generic(val->obj));
    val_value_t *a = val_child_find(val.get(), nullptr, X("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(S(a->v.str), "1");
}

TEST_F(MgrParse, LoadAgainstAnObject) {
    tesk_test::write_file(tmp_.file("top.xml"), "<top xmlns=\"urn:ex\"><i8>5</i8><s>a</s></top>");
    tesk_test::write_file(tmp_.file("bad.xml"), "<top xmlns=\"urn:ex\"><i8>500</i8></top>");
    // The closing tag is left out, so the reader opens this file and fails only while reading;
    // missing.xml already fails at the start, which is why the two rows expect different codes.
    tesk_test::write_file(tmp_.file("cut.xml"), "<top xmlns=\"urn:ex\"><i8>5</i8>");
    struct Row {
        const char *file;
        status_t want;
    } rows[] = {
        {"top.xml", NO_ERR},
        {"bad.xml", ERR_VALUE_NOT_IN_RANGE},  // reported whatever the bad-reply setting says
        {"cut.xml", ERR_XML_READER_READ_FAILED},
        {"missing.xml", ERR_XML_READER_START_FAILED},
    };
    // Pruning is selected before the loop so that bad.xml must still give an error and no value
    // under that setting.
    qmx_set_handle_badreply(QMX_BAD_REPLY_PRUNE);
    for (const Row &r : rows) {
        status_t res = NO_ERR;
        ValPtr val(mgr_load(X(tmp_.file(r.file).c_str()), ex_obj("top"), FALSE, FALSE, FALSE, &res));
        EXPECT_EQ(res, r.want) << r.file;
        EXPECT_EQ(val != nullptr, r.want == NO_ERR) << r.file;
    }
}

// The flags become the dummy session's switches for the time of the load.
TEST_F(MgrParse, LoadFlags) {
    // The text is no number, so the two loads of this one file differ only in the last flag: TRUE
    // accepts it, FALSE ends in ERR_INVALID_NUMBER.
    tesk_test::write_file(tmp_.file("w.xml"), "<top xmlns=\"urn:ex\"><i8>_***_</i8></top>");
    status_t res = NO_ERR;
    ValPtr wild(mgr_load(X(tmp_.file("w.xml").c_str()), ex_obj("top"), FALSE, FALSE, TRUE, &res));
    ASSERT_EQ(res, NO_ERR);
    ValPtr plain(mgr_load(X(tmp_.file("w.xml").c_str()), ex_obj("top"), FALSE, FALSE, FALSE, &res));
    EXPECT_EQ(res, ERR_INVALID_NUMBER);

    const std::string nc = std::string("xmlns:nc=\"") + mgr_parse_fixture::NC + "\"";
    // One root carries both cases: an operation value that the checked load rejects, and a
    // declaration of the prefix p that nothing else uses, there only to be found among the
    // metadata later.
    tesk_test::write_file(tmp_.file("a.xml"), "<top xmlns=\"urn:ex\" " + nc +
                                                  " xmlns:p=\"urn:p\" nc:operation=\"bogus\"><s>a</s></top>");
    ValPtr edit(mgr_load_extern_file(X(tmp_.file("a.xml").c_str()), ex_obj("top"), &res));
    EXPECT_EQ(res, ERR_INVALID_VALUE) << "an edit operation is checked";
    ValPtr raw(mgr_load_with_modes(X(tmp_.file("a.xml").c_str()), ex_obj("top"), TRUE, TRUE, &res));
    ASSERT_EQ(res, NO_ERR) << "raw attributes are plain text";
    EXPECT_NE(val_find_meta(raw.get(), 0, X("operation")), nullptr);
    bool prefix_kept = false;
    // The declaration is kept as metadata under its full name, "xmlns:p", and may stand at any
    // position, so the whole list is walked.
    for (val_value_t *m = val_get_first_meta(raw.get()); m; m = val_get_next_meta(m)) {
        prefix_kept |= S(m->name) == "xmlns:p";
    }
    EXPECT_TRUE(prefix_kept) << "namespace declarations of a prefix are kept on request";
}

// A set makes two snapshots comparable, as directory order is unspecified. With the error code
// overload, a folder that cannot be opened gives an empty set instead of an exception.
std::set<std::string> mgrbuff_files() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/tmp", ec)) {
        const std::string name = e.path().filename().string();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "mgrbuff12" passes, "xmgrbuff" does not.
        if (name.rfind("mgrbuff", 0) == 0) {
            out.insert(name);
        }
    }
    return out;
}

// A text is parsed where it is: no file is written into the shared temporary folder (a
// predictable name there could be planted or read by another user), whether or not it parses.
TEST_F(MgrParse, XmlBufferIsReadFromMemory) {
    // Taken before the loads, so files already lying in /tmp do not count against this test.
    const std::set<std::string> before = mgrbuff_files();
    // A temporary file could go to a fixed /tmp path or follow TMPDIR. The snapshots cover the
    // first; pointing TMPDIR at the private folder lets the entry count below catch the second.
    tesk_test::EnvGuard tmpdir("TMPDIR", tmp_.str().c_str());
    struct Row {
        const char *text;
        status_t want;
    } rows[] = {
        {"<top xmlns=\"urn:ex\"><i8>5</i8></top>", NO_ERR},
        {"<top xmlns=\"urn:ex\"><i8>5</i8>", ERR_XML_READER_READ_FAILED},
        {"<top xmlns=\"urn:ex\"><i8>x</i8></top>", ERR_INVALID_NUMBER},
    };
    for (const Row &r : rows) {
        status_t res = NO_ERR;
        ValPtr val(mgr_load_xml_buffer(X(r.text), ex_obj("top"), &res));
        EXPECT_EQ(res, r.want) << r.text;
        EXPECT_EQ(val != nullptr, r.want == NO_ERR);
    }
    EXPECT_EQ(mgrbuff_files(), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(tmp_.path())) {
        entries += 1;
    }
    // The count includes what the fixture puts in the folder, so it has to change if the fixture
    // or this test writes another file there.
    EXPECT_EQ(entries, 1u) << "only the test module is in the private folder";
}

}  // namespace
