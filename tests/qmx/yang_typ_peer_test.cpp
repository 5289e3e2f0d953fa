// Type verdicts against yanglint: the same typedefs read by this library and by yanglint,
// module by module (bad ones refused by both, their valid twins accepted by both) and text
// by text (each text validated as a one-leaf XML document by yanglint and against the
// typedef by val_simval_ok_max3).

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "def_reg.h"
#include "log.h"
#include "qmx/yang_typ_fixture.h"
#include "support/run_program.h"
#include "val_simval.h"
#include "xmlns.h"

namespace {

using schema_build::Modules;
using yang_typ_fixture::TypeModule;

// Binary mode writes the bytes exactly as given, which the case with a lone \x86 byte depends on.
// Opening truncates, so a path can be reused for the next case. The stream closes when the
// function returns, so the text is complete on disk before yanglint is started on it.
void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The name does triple duty as module name, namespace suffix and prefix: "o" gives namespace
// "urn:o" and prefix o. The extra text goes right after the prefix, ahead of the body, because
// YANG wants import statements before any definitions.
std::string module_text(const std::string &name, const std::string &body, const std::string &extra = "") {
    return "module " + name + " {\n  yang-version 1.1;\n  namespace \"urn:" + name + "\";\n  prefix " + name +
           ";\n" + extra + body + "\n}\n";
}

// yanglint compiles only the typedefs that something uses: a leaf for each.
std::string with_leafs(const std::string &typedefs) {
    std::string text = typedefs + "\n";
    // Captures the identifier after the keyword, so "typedef a { type b; } typedef b { type
    // string; }" yields a and b, while the "type b" in between does not match. Being static, the
    // expression is compiled once and outlives the iterators that refer to it.
    static const std::regex name(R"(typedef\s+([A-Za-z0-9_-]+))");
    for (std::sregex_iterator it(typedefs.begin(), typedefs.end(), name), end; it != end; ++it) {
        // The leaf takes the typedef's name with "l-" in front, so typedef a becomes "leaf l-a {
        // type a; }".
        text += "  leaf l-" + (*it)[1].str() + " { type " + (*it)[1].str() + "; }\n";
    }
    return text;
}

// The files are passed in the order given, so schema modules must come before the data that uses
// them. Anything but exit status 0 counts as a refusal. A yanglint that cannot run would therefore
// look like one that refuses everything, which is why both tests call have_yanglint first.
bool yanglint_ok(const std::vector<std::string> &files) {
    std::vector<std::string> args{"yanglint"};
    args.insert(args.end(), files.begin(), files.end());
    return tesk_test::run_program(args) == 0;
}

bool have_yanglint() {
    return tesk_test::run_program({"yanglint", "--version"}) == 0;
}

// ------------------------------------------------------------------ module verdicts

struct ModuleCase {
    // Label for SCOPED_TRACE; it takes no part in the verdicts.
    const char *what;
    // Typedefs that both sides must refuse.
    const char *bad;
    // The same typedefs with the offending detail changed. Its acceptance shows that the refusal
    // of the bad text comes from that detail and not from the module wrapped around it.
    const char *good;
};

// Identities that both texts may name; this library's side gets them by hand, as the
// typedef reader reads typedefs only.
constexpr const char *IDENTITIES = "  identity base;\n  identity other;\n";

bool library_accepts(const char *typedefs) {
    Modules mods;
    TypeModule m(mods, "m");
    // These must be the names declared in IDENTITIES, or the two sides would judge identityref
    // bases against different modules. With them in place "base base" can bind, while "base
    // nowhere" still finds nothing.
    for (const char *name : {"base", "other"}) {
        qmx_identity_t *id = qmx_new_identity();
        id->name = schema_build::dup(name);
        // The module's name is borrowed, not copied, so the identity must not be used after its
        // module is gone.
        id->modname = m.mod->name;
        dlq_enque(&id->qhdr, &m.mod->identityQ);
    }
    // Held over both reading and resolving, as half of the texts are expected to produce errors in
    // one or the other.
    tesk_test::LogCapture quiet(LOG_DEBUG_NONE);
    // A text can be refused at either stage: int8 with 1..200 already fails while it is read, but
    // a typedef loop shows up only once names are resolved. Resolution is skipped if reading
    // failed.
    status_t res = m.read(typedefs);
    return res == NO_ERR && m.resolve() == NO_ERR;
}

TEST(TypePeerTest, ModuleVerdictsMatchYanglint) {
    if (!have_yanglint()) {
        GTEST_SKIP() << "yanglint is not installed";
    }
    // Several pairs sit right at a limit. An enum without a value takes the previous value plus
    // one, so after 2147483647 there is no int32 left for b, while after 2147483646 it gets
    // 2147483647. Bit positions do the same at 4294967295. In the derived enum and bit cases the
    // base numbers implicitly from 0, giving enum b the value 1 and bit a position 0, so restating
    // those numbers is accepted and 7 or 3 is not.
    const ModuleCase cases[] = {
        {"typedef loop", "typedef a { type b; } typedef b { type a; }",
         "typedef a { type b; } typedef b { type string; }"},
        {"overlapping range parts", "typedef r { type int32 { range \"1..5 | 3..8\"; } }",
         "typedef r { type int32 { range \"1..5 | 6..8\"; } }"},
        {"int8 range too wide", "typedef r { type int8 { range 1..200; } }",
         "typedef r { type int8 { range 1..100; } }"},
        {"derived range outside the parent",
         "typedef p { type int32 { range 0..100; } } typedef c { type p { range 50..200; } }",
         "typedef p { type int32 { range 0..100; } } typedef c { type p { range 50..100; } }"},
        {"pattern on an int32 typedef",
         "typedef p { type int32; } typedef c { type p { pattern '[0-9]+'; } }",
         "typedef p { type string; } typedef c { type p { pattern '[0-9]+'; } }"},
        {"unknown derived enum",
         "typedef p { type enumeration { enum a; enum b; } } typedef c { type p { enum z; } }",
         "typedef p { type enumeration { enum a; enum b; } } typedef c { type p { enum b; } }"},
        {"unknown identityref base", "typedef i { type identityref { base nowhere; } }",
         "typedef i { type identityref { base base; } }"},
        {"bad typedef default", "typedef d { type uint8 { range 1..10; } default 11; }",
         "typedef d { type uint8 { range 1..10; } default 10; }"},
        {"fraction-digits 19", "typedef f { type decimal64 { fraction-digits 19; } }",
         "typedef f { type decimal64 { fraction-digits 18; } }"},
        {"derived length outside the parent",
         "typedef p { type string { length 1..10; } } typedef c { type p { length 5..20; } }",
         "typedef p { type string { length 1..10; } } typedef c { type p { length 5..10; } }"},
        {"derived enum with another value",
         "typedef p { type enumeration { enum a; enum b; } } typedef c { type p { enum b { value 7; } } }",
         "typedef p { type enumeration { enum a; enum b; } } typedef c { type p { enum b { value 1; } } }"},
        {"derived bit with another position",
         "typedef p { type bits { bit a; bit b; } } typedef c { type p { bit a { position 3; } } }",
         "typedef p { type bits { bit a; bit b; } } typedef c { type p { bit a { position 0; } } }"},
        {"derived decimal64 range outside the parent",
         "typedef p { type decimal64 { fraction-digits 2; range 0..1; } } typedef c { type p { range "
         "0.5..1.5; } }",
         "typedef p { type decimal64 { fraction-digits 2; range 0..1; } } typedef c { type p { range 0.5..1; "
         "} }"},
        {"union default no member takes",
         "typedef u { type union { type int8; type boolean; } default maybe; }",
         "typedef u { type union { type int8; type boolean; } default false; }"},
        {"union without members", "typedef u { type union { } }", "typedef u { type union { type int8; } }"},
        {"duplicate enum value", "typedef e { type enumeration { enum a { value 1; } enum b { value 1; } } }",
         "typedef e { type enumeration { enum a { value 1; } enum b; } }"},
        {"implicit enum after the largest value",
         "typedef e { type enumeration { enum a { value 2147483647; } enum b; } }",
         "typedef e { type enumeration { enum a { value 2147483646; } enum b; } }"},
        {"pattern with a malformed UTF-8 byte in a class", "typedef p { type string { pattern '[a\x86]'; } }",
         "typedef p { type string { pattern '[a\xC3\xA9]'; } }"},
        {"implicit bit after the largest position",
         "typedef b { type bits { bit a { position 4294967295; } bit b; } }",
         "typedef b { type bits { bit a { position 4294967294; } bit b; } }"},
    };
    // One directory serves all cases; bad.yang and good.yang are overwritten in each round.
    tesk_test::TempDir dir;
    for (const ModuleCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bad = dir.file("bad.yang"), good = dir.file("good.yang");
        // Only yanglint's text gets the module header, identities and leafs. The library is handed
        // the bare typedefs further down and gets its identities from library_accepts.
        write_file(bad, module_text("m", with_leafs(c.bad), IDENTITIES));
        write_file(good, module_text("m", with_leafs(c.good), IDENTITIES));
        // The first two checks test the table itself: if yanglint does not tell the pair apart,
        // the case is wrong whatever the library says. All four are EXPECT, so one mismatch does
        // not hide the others.
        EXPECT_FALSE(yanglint_ok({bad})) << "yanglint takes the bad module";
        EXPECT_TRUE(yanglint_ok({good})) << "yanglint refuses the twin";
        EXPECT_FALSE(library_accepts(c.bad));
        EXPECT_TRUE(library_accepts(c.good));
    }
}

// ------------------------------------------------------------------ value verdicts

// Typedef chains of the fixture; each gets a leaf "l-<name>" in yanglint's module.
constexpr const char *FIXTURE_TYPEDEFS = R"(
  typedef r1 { type int32 { range "min..-10 | 1..10 | 20..max"; } }
  typedef r2 { type r1 { range "min..-20 | 5..10 | 30..max"; } }
  typedef u8 { type uint8 { range "min..100 | 200..max"; } }
  typedef len { type string { length 1..3; } }
  typedef pat { type string { pattern '[a-z]+'; pattern 'x.*' { modifier invert-match; } } }
  typedef pd { type pat { length 2..4; pattern '.*[aeiou].*'; } }
  typedef en { type enumeration { enum one; enum two { value 5; } } }
  typedef en2 { type en { enum two; } }
  typedef bi { type bits { bit a; bit b { position 7; } } }
  typedef un { type union { type int8; type string { length 1..2; } } }
  typedef dec { type decimal64 { fraction-digits 2; range "-1.5..1.5"; } }
  typedef bin { type binary { length 1..2; } }
  typedef em { type empty; }
  typedef bo { type boolean; }
  typedef idr { type identityref { base base; } }
)";

// There is no column for the wanted verdict, as yanglint supplies it at run time. The typ must
// name a typedef of FIXTURE_TYPEDEFS, since it selects both the leaf "l-<typ>" and the library's
// definition. The text is pasted into XML without escaping, so it must not contain characters such
// as '<' or '&'.
struct ValueCase {
    const char *typ;
    const char *text;
};

// Texts on which the two are expected to agree. Left out on purpose: "-0" for unsigned
// types (this library refuses it before decoding), hexadecimal and blank-padded numbers
// (yanglint reads XML number texts by its own rules), and "1"/"0" for booleans (this library
// takes them as command-line shorthands).
constexpr ValueCase VALUE_CASES[] = {
    {"r1", "-2147483648"},
    {"r1", "-10"},
    {"r1", "-9"},
    {"r1", "0"},
    {"r1", "1"},
    {"r1", "10"},
    {"r1", "15"},
    {"r1", "20"},
    {"r1", "2147483647"},
    {"r1", "2147483648"},
    {"r1", "abc"},
    {"r1", "1.5"},
    {"r2", "-20"},
    {"r2", "-15"},
    {"r2", "7"},
    {"r2", "3"},
    {"r2", "25"},
    {"r2", "31"},
    {"u8", "0"},
    {"u8", "100"},
    {"u8", "150"},
    {"u8", "255"},
    {"u8", "256"},
    {"u8", "-1"},
    {"len", "\xc3\xa9\xc3\xa9"},
    {"len", "\xc3\xa9\xc3\xa9\xc3\xa9"},
    {"len", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
    {"len", ""},
    {"len", "abcd"},
    {"pat", "abc"},
    {"pat", "xab"},
    {"pat", "ABC"},
    {"pat", ""},
    {"pd", "ab"},
    {"pd", "bcd"},
    {"pd", "a"},
    {"pd", "abcde"},
    {"pd", "xa"},
    {"en", "one"},
    {"en", "two"},
    {"en", "three"},
    {"en", "One"},
    {"en2", "two"},
    {"en2", "one"},
    {"bi", "a"},
    {"bi", "a b"},
    {"bi", "b a"},
    {"bi", "c"},
    {"bi", ""},
    {"un", "12"},
    {"un", "-128"},
    {"un", "300"},
    {"un", "ab"},
    {"un", "abc"},
    {"dec", "1.5"},
    {"dec", "1.50"},
    {"dec", "-1.5"},
    {"dec", "1.505"},
    {"dec", "2"},
    {"dec", "0.01"},
    {"bin", "YWI="},
    {"bin", "YQ=="},
    {"bin", "YWJj"},
    {"bin", "@@"},
    {"em", ""},
    {"em", "x"},
    {"bo", "true"},
    {"bo", "false"},
    {"bo", "yes"},
    {"idr", "m:d1"},
    {"idr", "d1"},
    {"idr", "m:base"},
    {"idr", "m:nowhere"},
    {"idr", "o:od"},
    {"idr", "o:oo"},
};

class ValuePeerTest : public ::testing::Test {
protected:
    // These are process-wide tables, so they are built anew for the test. The definition registry
    // and namespaces must stand before registered() adds modules.
    void SetUp() override {
        def_reg_init();
        xmlns_init();
        qmx_reset_cur_modQ();
        errchain_ = tk_new_chain();
    }
    // Runs against the order of SetUp: the modules go first, while the namespace table and
    // definition registry they were entered in still exist.
    void TearDown() override {
        tk_free_chain(errchain_);
        qmx_registry_cleanup();
        xmlns_cleanup();
        def_reg_cleanup();
    }
    // Creates an empty module and hands it to the registry, whose cleanup in TearDown releases it;
    // callers must not free the result. For "m" the namespace becomes "urn:m", which has to match
    // module_text and the xmlns attributes of the XML documents.
    qmx_module_t *registered(const char *name) {
        qmx_module_t *mod = qmx_new_module();
        mod->name = schema_build::dup(name);
        mod->prefix = schema_build::dup(name);
        mod->ns = schema_build::dup((std::string("urn:") + name).c_str());
        mod->ismod = true;
        mod->langver = 2;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns one.
        EXPECT_EQ(qmx_add_to_registry(mod), NO_ERR);
        return mod;
    }
    // Adds an identity to mod, optionally derived from a base that may live in another module, as
    // od in o is from base in m. Queue order carries the freeing order: m ends up with d1 before
    // base. If the queue is empty, its header serves as the insertion point.
    static qmx_identity_t *identity(qmx_module_t *mod, const char *name, qmx_identity_t *base) {
        qmx_identity_t *id = qmx_new_identity();
        id->name = schema_build::dup(name);
        id->modname = mod->name;
        if (base) {
            // The derivation is recorded in both directions: the new identity lists its base here,
            // and qmx_add_derived_identity enters it with the base. The base's name is copied but
            // the pointer is shared, so the base has to exist before anything derived from it.
            qmx_identity_base_t *b = qmx_new_identity_base();
            b->name = schema_build::dup(tesk_test::S(base->name).c_str());
            b->identity = base;
            dlq_enque(&b->qhdr, &id->baseQ);
            EXPECT_EQ(qmx_add_derived_identity(base, id), NO_ERR);
            // derived identities ahead of their bases, so that they are freed first
            dlq_insertAhead(&id->qhdr,
                            dlq_headNode(&mod->identityQ) ? dlq_headNode(&mod->identityQ) : &mod->identityQ);
        } else {
            dlq_enque(&id->qhdr, &mod->identityQ);
        }
        return id;
    }
    // Linear search by exact name; the result points into the template owned by the module. An
    // unknown name gives nullptr, which the caller asserts against before using it.
    typ_def_t *def(qmx_module_t *mod, const char *name) {
        for (auto *typ = dlq_firstRec<typ_template_t>(&mod->typeQ); typ; typ = dlq_nextRec(typ)) {
            if (tesk_test::S(typ->name) == name) {
                return &typ->typdef;
            }
        }
        return nullptr;
    }

    tk_chain_t *errchain_ = nullptr;
};

TEST_F(ValuePeerTest, ValueVerdictsMatchYanglint) {
    if (!have_yanglint()) {
        GTEST_SKIP() << "yanglint is not installed";
    }
    // module m: the typedefs and identities; module o: identities derived across modules
    qmx_module_t *m = registered("m");
    // The base comes first because d1 and od are linked to its pointer. The identity oo has no
    // base, which gives the table a name that exists but does not derive from base. The module
    // texts written for yanglint below must declare these same four identities.
    qmx_identity_t *base = identity(m, "base", nullptr);
    identity(m, "d1", base);
    qmx_module_t *o = registered("o");
    identity(o, "od", base);
    identity(o, "oo", nullptr);
    {
        schema_build::YangChain ch(FIXTURE_TYPEDEFS, m);
        ASSERT_EQ(ch.res, NO_ERR);
        // Each advance lands on the next typedef keyword, and the consumer then reads through to
        // the end of that statement.
        while (tk_advance(ch.tkc)) {
            ASSERT_EQ(yang_typ_consume_typedef(nullptr, ch.tkc, m, &m->typeQ), NO_ERR);
        }
        // Resolution waits until all typedefs are read, as names such as r1 and en are referred to
        // by others. The final type pass is not needed here: no fixture typedef has a default or a
        // leafref path.
        ASSERT_EQ(yang_typ_resolve_typedefs(nullptr, errchain_, m, &m->typeQ, nullptr), NO_ERR);
    }

    tesk_test::TempDir dir;
    std::string leafs;
    // The leafs are generated from what the library actually read, so a typedef missing from typeQ
    // also gets no leaf in yanglint's module.
    for (auto *typ = dlq_firstRec<typ_template_t>(&m->typeQ); typ; typ = dlq_nextRec(typ)) {
        leafs += "  leaf l-" + tesk_test::S(typ->name) + " { type " + tesk_test::S(typ->name) + "; }\n";
    }
    const std::string mfile = dir.file("m.yang"), ofile = dir.file("o.yang");
    write_file(mfile, module_text("m", std::string(FIXTURE_TYPEDEFS) + leafs,
                                  "  identity base;\n  identity d1 { base base; }\n"));
    // The import must land before the identities, so it is passed as the extra text. Without it
    // the prefix in "base m:base" would be unknown to yanglint.
    write_file(ofile, module_text("o", "  identity od { base m:base; }\n  identity oo;\n",
                                  "  import m { prefix m; }\n"));
    const std::string xml = dir.file("v.xml");
    uint32_t agreed_ok = 0, agreed_bad = 0;
    for (const ValueCase &c : VALUE_CASES) {
        SCOPED_TRACE(std::string(c.typ) + " '" + c.text + "'");
        // The leaf itself is the document's root element. Its default namespace is urn:m, so an
        // unprefixed "d1" is read in m, and the m and o prefixes are declared for identityref
        // texts such as "m:d1" and "o:od".
        write_file(xml, std::string("<l-") + c.typ + " xmlns=\"urn:m\" xmlns:m=\"urn:m\" xmlns:o=\"urn:o\">" +
                            c.text + "</l-" + c.typ + ">");
        const bool peer = yanglint_ok({mfile, ofile, xml});
        typ_def_t *d = def(m, c.typ);
        ASSERT_NE(d, nullptr);
        // binary texts arrive base64-encoded, identityref prefixes by their namespaces
        const bool b64 = typ_get_basetype(d) == QMX_BT_BINARY;
        const status_t res = val_simval_ok_max3(d, tesk_test::X(c.text), nullptr, nullptr, false, false, b64);
        // Only acceptance is compared, as the library's particular error status has no counterpart
        // in yanglint's exit code.
        EXPECT_EQ(res == NO_ERR, peer) << "library status " << res;
        (peer ? agreed_ok : agreed_bad)++;
    }
    // The counters follow yanglint's verdict, whether or not the library agreed. Both must pass
    // 20, so a broken module file that made yanglint refuse all documents could not go through as
    // agreement.
    EXPECT_GT(agreed_ok, 20u);
    EXPECT_GT(agreed_bad, 20u);
}

}  // namespace
