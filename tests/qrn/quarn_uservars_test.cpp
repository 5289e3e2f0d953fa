// The user-variables file as a user drives it on a started engine: global variables assigned,
// saved (yanglint, the peer, judges the file against the engine's module), cleared and read
// back; the entries a reader refuses or skips; a missing file; the default file saved at
// shut-down after an explicit save, and left alone once another program rewrote it.

#include "quarn_uservars.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "api-yangapi.h"
#include "engine_fixture.h"
#include "mgr_load.h"
#include "profile_file.h"
#include "qrn_run.h"
#include "quarn_files.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb.h"
#include "support/engine_log.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"
#include "var.h"
#include "var_que.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::S;
using tesk_test::X;

const char *NS = "urn:teskworks:params:xml:ns:yang:ravav-evu";

class Uservars : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.path() / ".dararez");
        ASSERT_NO_FATAL_FAILURE(start());
    }
    void TearDown() override { stop_engine(); }
    // As in the desktop program: batch mode, so that no parameter is asked for on a console.
    void start() {
        // The guards of an earlier start first give back what they changed, so that the new
        // ones are not undone when the old ones go.
        modpath_.reset();
        home_.reset();
        ASSERT_NO_FATAL_FAILURE(start_engine());
        get_quarn_vars()->batch_mode = TRUE;
    }
    status_t run(const std::string &text) {
        std::string line = text;
        return quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), TRUE);
    }
    std::string default_file() const { return dir_.file(".dararez/quarn_pro_uservars.xml"); }
    dlq_hdr_t *globals() const { return &server_->runstack_context->globalQ; }
    // A global variable's text, "<none>" when there is none, "<complex>" for one with children.
    std::string global(const char *name) const {
        const qmx_var_t *var = var_get_que_raw(globals(), 0, X(name));
        if (!var || var->vartype != VAR_TYP_GLOBAL || !var->val) {
            return "<none>";
        }
        if (val_get_first_child(var->val)) {
            return "<complex>";
        }
        return var->val->v.str ? S(var->val->v.str) : "<empty>";
    }
    // The names of the global variables (kind 3) in queue order.
    std::string global_names() const {
        std::string out;
        for (auto *var = dlq_firstRec<qmx_var_t>(globals()); var; var = dlq_nextRec(var)) {
            if (var->vartype == VAR_TYP_GLOBAL) {
                out += S(var->name) + ";";
            }
        }
        return out;
    }
    static mode_t mode_of(const std::string &path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }
    static bool has_yanglint() { return tesk_test::run_program({"yanglint", "--version"}) == 0; }
    static int yanglint(const std::string &file) {
        const std::string module = (tesk_test::own_modules_dir() / "ravav-evu.yang").string();
        return tesk_test::run_program(
            {"yanglint", "-p", tesk_test::own_modules_dir().string(), "-t", "config", module, file});
    }
    static std::string vars_file(const std::string &entries) {
        return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vars xmlns=\"") + NS + "\">" +
               entries + "</vars>\n";
    }
};

// Saved: only the global variables, each as a var entry, in a file the module's peer accepts;
// cleared and read back, the same values.
TEST_F(Uservars, SaveClearAndLoadAsTyped) {
    for (const char *line : {"$$color = blue", "$$phrase = 'two words'", "$local = 1", "$$num = 42"}) {
        ASSERT_EQ(run(line), NO_ERR) << line;
    }
    const std::string file = dir_.file("vars.xml");
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("uservars save=" + file), NO_ERR);
        EXPECT_TRUE(log.contains("\nSaved global user variables OK to '" + file + "'\n")) << log.text();
    }
    EXPECT_EQ(mode_of(file), 0600u);
    const std::string text = tesk_test::read_file(file);
    for (const char *part :
         {"<name>color</name>", "<value>blue</value>", "<value>two words</value>", "<name>num</name>"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    for (const char *absent : {"local", "autocomp", "HOME"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
    }
    if (has_yanglint()) {
        EXPECT_EQ(yanglint(file), 0) << text;
        // The peer does judge: an element the module lacks makes it refuse.
        std::string bad = text;
        bad.insert(bad.find("<name>"), "<bogus>1</bogus>");
        const std::string badfile = dir_.file("bad.xml");
        tesk_test::write_file(badfile, bad);
        EXPECT_NE(yanglint(badfile), 0) << bad;
    }
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("uservars clear"), NO_ERR);
        EXPECT_TRUE(log.contains("\nDeleted all global user variables from memory\n")) << log.text();
    }
    EXPECT_EQ(global_names(), "");
    // Configuration and system variables stay.
    EXPECT_NE(var_get_que_raw(globals(), 0, X("autocomp")), nullptr);
    EXPECT_NE(var_get_que_raw(globals(), 0, X("HOME")), nullptr);
    ASSERT_EQ(run("$$num = 7"), NO_ERR);
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("uservars load=" + file), NO_ERR);
        EXPECT_TRUE(log.contains("\nLoaded global user variables OK from '" + file + "'\n")) << log.text();
    }
    EXPECT_EQ(global_names(), "color;num;phrase;");
    EXPECT_EQ(global("color"), "blue");
    EXPECT_EQ(global("phrase"), "two words");
    EXPECT_EQ(global("num"), "42") << "the file's value replaces the one of the same name";
    // A loaded value is usable as any other.
    ASSERT_EQ(run("$copy = $$color"), NO_ERR);
    const val_value_t *copy = var_get_local(server_->runstack_context, X("copy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(S(copy->v.str), "blue");
}

// A complex value keeps its nodes, in the entry's namespace, reads back with them and saves
// again to the same bytes.
TEST_F(Uservars, ComplexValueRoundTrip) {
    ASSERT_EQ(run("$$box = [<box><w>3</w><h>4</h></box>]"), NO_ERR);
    ASSERT_EQ(run("$$plain = x"), NO_ERR);
    const std::string file = dir_.file("complex.xml");
    ASSERT_EQ(run("uservars save=" + file), NO_ERR);
    const std::string text = tesk_test::read_file(file);
    EXPECT_NE(text.find("<name>box</name>"), std::string::npos) << text;
    EXPECT_NE(text.find("<box><w>3</w><h>4</h></box>"), std::string::npos) << text;
    EXPECT_EQ(text.find("xmlns", text.find("<var>")), std::string::npos) << "no namespace below the entries\n"
                                                                         << text;
    if (has_yanglint()) {
        EXPECT_EQ(yanglint(file), 0) << text;
    }
    ASSERT_EQ(run("uservars clear"), NO_ERR);
    ASSERT_EQ(run("uservars load=" + file), NO_ERR);
    ASSERT_EQ(global("box"), "<complex>");
    const qmx_var_t *box = var_get_que_raw(globals(), 0, X("box"));
    const val_value_t *inner = val_find_child(box->val, nullptr, X("box"));
    ASSERT_NE(inner, nullptr);
    const val_value_t *w = val_find_child(inner, nullptr, X("w"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(S(w->v.str), "3");
    EXPECT_EQ(global("plain"), "x");
    const val_value_t *h = val_find_child(inner, nullptr, X("h"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(S(h->v.str), "4");
    // Read back and saved again, then once more: the second round changes nothing.
    const std::string again = dir_.file("again.xml");
    ASSERT_EQ(run("uservars save=" + again), NO_ERR);
    ASSERT_EQ(run("uservars clear"), NO_ERR);
    ASSERT_EQ(run("uservars load=" + again), NO_ERR);
    const std::string third = dir_.file("third.xml");
    ASSERT_EQ(run("uservars save=" + third), NO_ERR);
    EXPECT_EQ(tesk_test::read_file(third), tesk_test::read_file(again));
    if (has_yanglint()) {
        EXPECT_EQ(yanglint(again), 0) << tesk_test::read_file(again);
    }
}

// Start and end of each entry the reader refuses, and what it skips.
TEST_F(Uservars, EntriesTheReaderRefusesOrSkips) {
    const struct {
        const char *label;
        std::string entries;
        status_t status;
        const char *message;
        const char *loaded;
    } cases[] = {
        {"two entries", "<var><name>a</name><value>1</value></var><var><name>b</name><value>2</value></var>",
         NO_ERR, "", "a;b;"},
        {"vartype global", "<var><name>a</name><vartype>global</vartype><value>1</value></var>", NO_ERR, "",
         "a;"},
        {"vartype local",
         "<var><name>a</name><value>1</value></var><var><name>b</name><vartype>local</vartype>"
         "<value>2</value></var><var><name>c</name><value>3</value></var>",
         ERR_OPERATION_NOT_SUPPORTED, "\nError: wrong user variable type 'local' from file '", "a;"},
        {"no value", "<var><name>a</name><value>1</value></var><var><name>b</name></var>",
         ERR_MISSING_PARAMETER, "\nError: user variable 'b' missing 'value' element, from file '", "a;"},
        // The parser itself refuses an entry without its key: nothing of the file is kept.
        {"no name", "<var><name>a</name><value>1</value></var><var><value>2</value></var>",
         ERR_MISSING_INDEX_COMPONENT, "", ""},
        {"empty vars", "", NO_ERR, "", ""},
    };
    const std::string file = dir_.file("entries.xml");
    for (const auto &c : cases) {
        var_clean_type_from_varQ(globals(), VAR_TYP_GLOBAL);
        tesk_test::write_file(file, vars_file(c.entries));
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(load_uservars(server_, X(file.c_str()), TRUE), c.status) << c.label << ": " << log.text();
        EXPECT_TRUE(log.contains(c.message)) << c.label << ": " << log.text();
        EXPECT_EQ(global_names(), c.loaded) << c.label;
    }
}

// The entry reader on a value of its own: an element beside the entries is skipped and named at
// debug level; the variables go to the queue it is given, not to the context's.
TEST_F(Uservars, EntryReaderFillsTheQueueItIsGiven) {
    const std::string file = dir_.file("session-vars.xml");
    tesk_test::write_file(file, vars_file("<note>x</note><var><name>s</name><value>v</value></var>"));
    status_t res = NO_ERR;
    val_value_t *vars = mgr_load_extern_file(X(file.c_str()), quarn_top_object("vars"), &res);
    ASSERT_NE(vars, nullptr) << status_text(res);
    dlq_hdr_t queue;
    dlq_createSQue(&queue);
    {
        LogCapture log(LOG_DEBUG_DEBUG2);
        EXPECT_EQ(read_uservar_entries(&queue, vars, X("F")), NO_ERR);
        EXPECT_TRUE(log.contains("\nload uservars: skipping unknown child node 'note' from file 'F'\n"))
            << log.text();
        EXPECT_TRUE(log.contains("\nAdded user variable 's' OK from file 'F'")) << log.text();
    }
    val_free_value(vars);
    const qmx_var_t *var = var_get_que_raw(&queue, 0, X("s"));
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->vartype, VAR_TYP_GLOBAL);
    EXPECT_EQ(S(var->val->v.str), "v");
    EXPECT_EQ(global("s"), "<none>");
    var_clean_varQ(&queue);
    // An entry that lost its name (a caller's own value, which no parser checked) stops the
    // reading after the entries before it.
    tesk_test::write_file(file, vars_file("<var><name>s</name><value>v</value></var>"
                                          "<var><name>t</name><value>w</value></var>"));
    vars = mgr_load_extern_file(X(file.c_str()), quarn_top_object("vars"), &res);
    ASSERT_NE(vars, nullptr) << status_text(res);
    val_value_t *second = val_get_next_child(val_get_first_child(vars));
    ASSERT_NE(second, nullptr);
    val_value_t *name = val_find_child(second, nullptr, X("name"));
    ASSERT_NE(name, nullptr);
    val_remove_child(name);
    val_free_value(name);
    {
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(read_uservar_entries(&queue, vars, X("F")), ERR_MISSING_PARAMETER);
        EXPECT_TRUE(log.contains("\nError: user variable missing 'name' element, from file 'F'\n"))
            << log.text();
    }
    val_free_value(vars);
    EXPECT_NE(var_get_que_raw(&queue, 0, X("s")), nullptr);
    EXPECT_EQ(var_get_que_raw(&queue, 0, X("t")), nullptr);
    var_clean_varQ(&queue);
}

// A file that is not there: an error only when it was named.
TEST_F(Uservars, MissingFile) {
    const std::string missing = dir_.file("missing.xml");
    {
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(run("uservars load=" + missing), ERR_SYS_CANNOT_OPEN_FILE);
        EXPECT_TRUE(log.contains("\nError: User variables file '" + missing + "' not found")) << log.text();
        EXPECT_TRUE(
            log.contains("\nLoad global user variables from '" + missing + "' failed (cannot open file)\n"))
            << log.text();
    }
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(load_uservars(server_, X(missing.c_str()), FALSE), NO_ERR);
    EXPECT_EQ(log.text(), "");
}

// With only configuration and system variables the file holds an empty vars.
TEST_F(Uservars, NoGlobalsSaveAnEmptyContainer) {
    const std::string file = dir_.file("empty.xml");
    ASSERT_EQ(save_uservars(server_, X(file.c_str())), NO_ERR);
    const std::string text = tesk_test::read_file(file);
    EXPECT_NE(text.find("<vars xmlns=\"urn:teskworks:params:xml:ns:yang:ravav-evu\"/>"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("<var>"), std::string::npos) << text;
    if (has_yanglint()) {
        EXPECT_EQ(yanglint(file), 0) << text;
    }
}

// After an explicit save of the default file, shut-down still saves variables set later: the
// engine's own write is no other program's change.
TEST_F(Uservars, ShutDownSavesAfterAnExplicitSave) {
    // The file is there at start-up, so its time is recorded when it is read.
    stop_engine();
    tesk_test::write_file(default_file(), vars_file("<var><name>old</name><value>0</value></var>"));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(global("old"), "0");
    ASSERT_EQ(run("$$first = 1"), NO_ERR);
    {
        LogCapture log(LOG_DEBUG_INFO);
        ASSERT_EQ(run("uservars save"), NO_ERR);
        EXPECT_TRUE(log.contains("\nSaved global user variables OK to '~/.dararez/quarn_pro_uservars.xml'\n"))
            << log.text();
    }
    ASSERT_NE(tesk_test::read_file(default_file()).find("first"), std::string::npos);
    ASSERT_EQ(run("$$later = 2"), NO_ERR);
    {
        LogCapture log(LOG_DEBUG_ERROR);
        stop_engine();
        EXPECT_EQ(log.text().find("Another client"), std::string::npos) << log.text();
    }
    const std::string text = tesk_test::read_file(default_file());
    EXPECT_NE(text.find("<name>later</name>"), std::string::npos) << text;
    EXPECT_EQ(mode_of(default_file()), 0600u);
    // The next start reads both.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(global_names(), "first;later;old;");
    EXPECT_EQ(global("later"), "2");
}

// The default file another program rewrote after the engine read it: the save command gives
// 2002 and shut-down reports it; the file stays as the other program left it.
TEST_F(Uservars, DefaultFileAnotherProgramTouchedStaysAsItIs) {
    stop_engine();
    tesk_test::write_file(default_file(), vars_file("<var><name>mine</name><value>1</value></var>"));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(global("mine"), "1");
    ASSERT_EQ(run("$$more = 2"), NO_ERR);
    const std::string theirs = vars_file("<var><name>theirs</name><value>9</value></var>");
    tesk_test::write_file(default_file(), theirs);
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec += 5;
    ASSERT_EQ(utimensat(AT_FDCWD, default_file().c_str(), times, 0), 0);
    EXPECT_EQ(run("uservars save"), INFO_OPERATION_CANCELED);
    EXPECT_EQ(tesk_test::read_file(default_file()), theirs);
    {
        LogCapture log(LOG_DEBUG_ERROR);
        stop_engine();
        EXPECT_TRUE(
            log.contains("\nError: Uservars cannot be saved in ~/.dararez/quarn_pro_uservars.xml. Another "
                         "client has modified this file.\n"))
            << log.text();
    }
    EXPECT_EQ(tesk_test::read_file(default_file()), theirs);
}

}  // namespace
