/*
 * Checks the library's process-wide settings through their public setters and getters, using
 * GoogleTest. The fixture brings the settings up before a test and down after it, and both steps
 * matter in order: init loads the start values, then the initialised flag makes the getters
 * answer. Several tests leave that path on purpose, stopping, half starting or restarting the
 * settings to see what is readable at that stage. A table of setter and getter pairs drives a
 * cross-check for settings that write to the wrong place, while log capture shows when a bad
 * argument is reported. State that start-up does not reset, such as the protocol mask, carries
 * over from one test to the next.
 */
#include "qmx_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "log.h"
#include "qmx_lock.h"
#include "qmx_mem.h"
#include "qmxmod_index.h"
#include "support/test_util.h"

namespace {

using tesk_test::X;

// Runs fn while a capture object is in scope and returns the text gathered at the given level. The
// text has to be read before the capture is destroyed on return. Callers may ignore the result
// when they only want fn to run under capture.
std::string logged(log_debug_t level, const std::function<void()> &fn) {
    tesk_test::LogCapture log(level);
    fn();
    return log.text();
}

// Looks for the two substrings independently, so they need not share a line. Requiring the
// function name as well keeps an internal error raised elsewhere from passing as the expected one.
bool reports_internal(const std::string &out, const char *func) {
    return out.find("Error: INTERNAL") != std::string::npos && out.find(func) != std::string::npos;
}

// Brings the settings up as library start-up does, and down again afterwards.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { start("tesk-zazov"); }
    void TearDown() override { stop(); }

    // Builds a one-entry, null-terminated argv. The array is gone when this returns, and the
    // program name passed here matters beyond its text, because it also decides whether best match
    // starts on.
    void start(const char *progname, boolean threaded = false) {
        char *argv[] = {const_cast<char *>(progname), nullptr};
        qmx_settings_init(threaded, true, true, 1, argv);
        // Comes after init because the getters answer false or 0 until this flag is set.
        qmx_settings_set_initialized(true);
    }
    // May run twice in a row: tests that end in the stopped state, or call cleanup themselves,
    // still get a further stop from TearDown. Cleanup therefore has to tolerate settings that are
    // already cleaned up.
    void stop() {
        qmx_settings_cleanup();
        qmx_settings_set_initialized(false);
    }
};

// These values hold for the arguments that start passes by default. Some depend on them:
// use_objptrs reads false here, but true in the threaded test, which passes false for the second
// and third init arguments.
TEST_F(SettingsTest, StartValues) {
    EXPECT_TRUE(qmx_get_save_descriptions());
    EXPECT_TRUE(qmx_get_collapse_submodules());
    EXPECT_FALSE(qmx_get_return_status());
    EXPECT_TRUE(qmx_get_with_yang_metadata());
    EXPECT_FALSE(qmx_get_with_json_metadata());
    EXPECT_FALSE(qmx_get_ns_relaxed());
    EXPECT_EQ(qmx_get_warn_idlen(), 64u);
    EXPECT_EQ(qmx_get_warn_linelen(), 0u);
    EXPECT_FALSE(qmx_get_warn_error());
    EXPECT_FALSE(qmx_get_warn_off_yang());
    EXPECT_EQ(qmx_get_display_mode(), QMX_DISPLAY_MODE_PREFIX);
    EXPECT_EQ(qmx_get_message_indent(), 0);
    EXPECT_EQ(qmx_get_chunk_size(), 1400);
    EXPECT_EQ(qmx_get_tcp_connect_timeout(), 10);
    EXPECT_EQ(qmx_get_send_stall_timeout(), 10u);
    EXPECT_EQ(qmx_get_max_msg_bytes(), uint64_t{512} << 20);
    EXPECT_EQ(qmx_get_binary_display_maxlen(), 0u);
    EXPECT_EQ(qmx_get_max_strlen(), 262144u);
    EXPECT_EQ(qmx_get_handle_badreply(), QMX_BAD_REPLY_ERROR);
    EXPECT_TRUE(qmx_get_use_data_templates());
    EXPECT_FALSE(qmx_get_ignore_missing_vars());
    EXPECT_FALSE(qmx_get_with_ocpattern());
    EXPECT_FALSE(qmx_get_modprefix_fallback());
    EXPECT_FALSE(qmx_get_cwd_subdirs());
    EXPECT_FALSE(qmx_get_use_xml_prefixes());
    EXPECT_TRUE(qmx_get_enable_check());
    EXPECT_FALSE(qmx_get_enable_check_threaded());
    EXPECT_FALSE(qmx_get_unsupported_disables());
    EXPECT_TRUE(qmx_get_create_empty_npcon());
    EXPECT_FALSE(qmx_get_npcon_ro_defaults());
    EXPECT_FALSE(qmx_get_sort_system_ordered());
    // This getter reports 1 as long as sort_system_ordered is off, whatever mode is stored.
    EXPECT_EQ(qmx_get_system_sort_mode(), 1u);
    EXPECT_TRUE(qmx_get_check_top_mandatory());
    EXPECT_FALSE(qmx_get_get_when_default());
    EXPECT_FALSE(qmx_get_keep_unknown_children());
    EXPECT_FALSE(qmx_get_clean_xml_strings());
    EXPECT_FALSE(qmx_get_xml_match_by_sibling());
    EXPECT_FALSE(qmx_get_prune_unknown_flag());
    EXPECT_EQ(qmx_get_prune_mode(), 1u);
    EXPECT_FALSE(qmx_get_delete_all_lists());
    EXPECT_FALSE(qmx_get_delete_all_leaflists());
    EXPECT_FALSE(qmx_get_parse_canonical());
    EXPECT_FALSE(qmx_get_parse_owners());
    EXPECT_FALSE(qmx_get_cfg_write_lock());
    EXPECT_FALSE(qmx_get_cfg_write_ok());
    EXPECT_EQ(qmx_get_default_max_entries(), 10u);
    EXPECT_FALSE(qmx_get_hrx_priority_used());
    EXPECT_EQ(qmx_get_modset_id(), 0u);
    EXPECT_FALSE(qmx_get_sm_enabled());
    EXPECT_EQ(qmx_get_sm_rootcb(), nullptr);
    EXPECT_FALSE(qmx_sm_cxt_active());
    EXPECT_EQ(qmx_get_default_vtimeout(), 1u);
    EXPECT_TRUE(qmx_get_conf_env_replace());
    EXPECT_FALSE(qmx_get_use_objptrs());
    EXPECT_FALSE(qmx_threads_enabled());
    EXPECT_EQ(qmx_get_gen_root(), nullptr);
    EXPECT_STREQ(qmx_get_progname(), "tesk-zazov");
}

// Every plain setter writes the setting its getter reads, and no other: each is switched
// away from its start value and back while the others are checked to stay as they were.
struct Accessor {
    // Printed in failure messages and also used as a key: the cross-check removes one entry by
    // comparing this text, so renaming "sort_system_ordered" in the table would break that filter.
    const char *name;
    std::function<void(bool)> set;  // false: the start value, true: another value
    std::function<bool()> changed;  // the getter reads the other value
};

// Builds the table for the cross-check. The start values given here must match what init loads, or
// changed() would be true for that entry before anything was set. Settings that clamp or reject
// their input, such as chunk size and message indent, are not in it and have tests of their own.
std::vector<Accessor> accessors() {
    // Captures by value because the returned closures outlive both this lambda's parameters and
    // accessors() itself; capturing by reference would leave them dangling. The other value is
    // simply the negated start value.
    auto flag = [](const char *name, void (*set)(boolean), boolean (*get)(void), boolean start) {
        return Accessor{name, [=](bool other) { set(other ? !start : start); },
                        [=] { return get() != start; }};
    };
    // Uses start + 7 as the other value, so warn_idlen goes from 64 to 71 and warn_linelen from 0
    // to 7. changed() only tests for a difference from the start value, not for the exact number
    // written.
    auto num = [](const char *name, void (*set)(uint32_t), uint32_t (*get)(void), uint32_t start) {
        return Accessor{name, [=](bool other) { set(other ? start + 7 : start); },
                        [=] { return get() != start; }};
    };
    // Entries that fit neither helper are spelled out, such as the enum behind handle_badreply.
    // prune_unknown_ns is paired with the plain flag getter, since qmx_prune_unknown_ns takes an
    // argument and also weighs the prune mode. The bestmatch entry relies on the fixture's program
    // name leaving best match off.
    return {
        flag("with_yang_metadata", qmx_set_with_yang_metadata, qmx_get_with_yang_metadata, true),
        flag("with_json_metadata", qmx_set_with_json_metadata, qmx_get_with_json_metadata, false),
        flag("ns_relaxed", qmx_set_ns_relaxed, qmx_get_ns_relaxed, false),
        flag("enable_check", qmx_set_enable_check, qmx_get_enable_check, true),
        flag("warn_off_yang", qmx_set_warn_off_yang, qmx_get_warn_off_yang, false),
        flag("unsupported_disables", qmx_set_unsupported_disables, qmx_get_unsupported_disables, false),
        flag("keep_unknown_children", qmx_set_keep_unknown_children, qmx_get_keep_unknown_children, false),
        flag("skip_obsolete_uses", qmx_set_skip_obsolete_uses, qmx_get_skip_obsolete_uses, false),
        num("warn_idlen", qmx_set_warn_idlen, qmx_get_warn_idlen, 64),
        num("warn_linelen", qmx_set_warn_linelen, qmx_get_warn_linelen, 0),
        flag("warn_error", qmx_set_warn_error, qmx_get_warn_error, false),
        num("binary_display_maxlen", qmx_set_binary_display_maxlen, qmx_get_binary_display_maxlen, 0),
        Accessor{
            "handle_badreply",
            [](bool other) { qmx_set_handle_badreply(other ? QMX_BAD_REPLY_PRUNE : QMX_BAD_REPLY_ERROR); },
            [] { return qmx_get_handle_badreply() != QMX_BAD_REPLY_ERROR; }},
        flag("use_data_templates", qmx_set_use_data_templates, qmx_get_use_data_templates, true),
        flag("ignore_missing_vars", qmx_set_ignore_missing_vars, qmx_get_ignore_missing_vars, false),
        flag("with_ocpattern", qmx_set_with_ocpattern, qmx_get_with_ocpattern, false),
        flag("modprefix_fallback", qmx_set_modprefix_fallback, qmx_get_modprefix_fallback, false),
        flag("use_xml_prefixes", qmx_set_use_xml_prefixes, qmx_get_use_xml_prefixes, false),
        flag("enable_check_threaded", qmx_set_enable_check_threaded, qmx_get_enable_check_threaded, false),
        flag("create_empty_npcon", qmx_set_create_empty_npcon, qmx_get_create_empty_npcon, true),
        flag("npcon_ro_defaults", qmx_set_npcon_ro_defaults, qmx_get_npcon_ro_defaults, false),
        flag("sort_system_ordered", qmx_set_sort_system_ordered, qmx_get_sort_system_ordered, false),
        flag("check_top_mandatory", qmx_set_check_top_mandatory, qmx_get_check_top_mandatory, true),
        flag("get_when_default", qmx_set_get_when_default, qmx_get_get_when_default, false),
        flag("clean_xml_strings", qmx_set_clean_xml_strings, qmx_get_clean_xml_strings, false),
        flag("xml_match_by_sibling", qmx_set_xml_match_by_sibling, qmx_get_xml_match_by_sibling, false),
        flag("prune_unknown_ns", qmx_set_prune_unknown_ns, qmx_get_prune_unknown_flag, false),
        num("prune_mode", qmx_set_prune_mode, qmx_get_prune_mode, 1),
        flag("delete_all_lists", qmx_set_delete_all_lists, qmx_get_delete_all_lists, false),
        flag("delete_all_leaflists", qmx_set_delete_all_leaflists, qmx_get_delete_all_leaflists, false),
        flag("parse_canonical", qmx_set_parse_canonical, qmx_get_parse_canonical, false),
        flag("parse_owners", qmx_set_parse_owners, qmx_get_parse_owners, false),
        flag("cfg_write_lock", qmx_set_cfg_write_lock, qmx_get_cfg_write_lock, false),
        flag("cfg_write_ok", qmx_set_cfg_write_ok, qmx_get_cfg_write_ok, false),
        num("default_max_entries", qmx_set_default_max_entries, qmx_get_default_max_entries, 10),
        num("modset_id", qmx_set_modset_id, qmx_get_modset_id, 0),
        flag("sm_enabled", qmx_set_sm_enabled, qmx_get_sm_enabled, false),
        flag("sm_cxt_active", qmx_set_sm_cxt_active, qmx_sm_cxt_active, false),
        Accessor{"bestmatch", [](bool other) { qmx_set_bestmatch(other); },
                 [] { return qmx_get_bestmatch(); }},
        Accessor{"system_sort_mode", [](bool other) { qmx_set_system_sort_mode(other ? 2 : 1); },
                 [] { return qmx_get_system_sort_mode() != 1; }},
    };
}

// Compares each remaining entry against all the others, so a setter that writes a neighbour's
// field, or a getter that reads one, fails with both names in the message.
TEST_F(SettingsTest, EachSetterChangesOnlyItsOwnGetter) {
    qmx_set_sort_system_ordered(true);  // the sort mode getter reads 1 while this is off
    std::vector<Accessor> all = accessors();
    // The line above has switched this flag away from its start value, so its changed() would be
    // true in every round and break the k == i comparison.
    std::erase_if(all, [](const Accessor &a) { return std::string(a.name) == "sort_system_ordered"; });
    for (size_t i = 0; i < all.size(); ++i) {
        all[i].set(true);
        for (size_t k = 0; k < all.size(); ++k) {
            EXPECT_EQ(all[k].changed(), k == i) << "after setting " << all[i].name << ": " << all[k].name;
        }
        // Puts the entry back before the next round; otherwise it would still read as changed
        // while the next setter is being checked.
        all[i].set(false);
        EXPECT_FALSE(all[i].changed()) << all[i].name;
    }
}

// Moves a handful of settings off their start values, with numbers their setters accept unaltered,
// then restarts. Whatever was stored in the earlier run must be gone afterwards.
TEST_F(SettingsTest, StartValuesOverwriteEarlierChanges) {
    qmx_set_message_indent(4);
    ASSERT_EQ(qmx_set_chunk_size(5000), NO_ERR);
    qmx_set_max_strlen(1000000);
    qmx_set_create_empty_npcon(false);
    qmx_set_warn_idlen(8);
    qmx_set_max_msg_bytes(4096);
    stop();
    start("tesk-zazov");
    EXPECT_EQ(qmx_get_message_indent(), 0);
    EXPECT_EQ(qmx_get_chunk_size(), 1400);
    EXPECT_EQ(qmx_get_max_strlen(), 262144u);
    EXPECT_TRUE(qmx_get_create_empty_npcon());
    EXPECT_EQ(qmx_get_warn_idlen(), 64u);
    EXPECT_EQ(qmx_get_max_msg_bytes(), QMX_DEF_MAX_MSG_BYTES);
}

// The 8 << 30 case is 2^33, which does not fit in 32 bits. Its low 32 bits are all zero, so a
// narrowed copy would turn into 0 and come back as the default instead of the value set.
TEST_F(SettingsTest, MessageByteCapZeroMeansDefault) {
    const std::pair<uint64_t, uint64_t> cases[] = {
        {1, 1}, {4096, 4096}, {uint64_t{8} << 30, uint64_t{8} << 30}, {0, QMX_DEF_MAX_MSG_BYTES}};
    for (const auto &[in, out] : cases) {
        qmx_set_max_msg_bytes(in);
        EXPECT_EQ(qmx_get_max_msg_bytes(), out) << in;
    }
}

// Out-of-range input is clamped to -1..9 rather than refused: 12 becomes 9 and -5 becomes -1,
// while -1 itself is a legal value and is kept.
TEST_F(SettingsTest, MessageIndentClamps) {
    const std::pair<int32_t, int8_t> cases[] = {{12, 9}, {10, 9},  {9, 9},   {3, 3},
                                                {0, 0},  {-1, -1}, {-5, -1}, {-128, -1}};
    for (const auto &[in, out] : cases) {
        qmx_set_message_indent(in);
        EXPECT_EQ(qmx_get_message_indent(), out) << in;
    }
}

// Anything below 65536 is raised to it, so 65535 becomes 65536. Zero gets the same floor and does
// not select the start value of 262144, unlike the message byte cap, where zero means the default.
TEST_F(SettingsTest, MaxStringLengthHasAFloor) {
    const std::pair<uint32_t, uint32_t> cases[] = {{1000, 65536},  {0, 65536},     {65535, 65536},
                                                   {65536, 65536}, {70000, 70000}, {0x40000, 0x40000}};
    for (const auto &[in, out] : cases) {
        qmx_set_max_strlen(in);
        EXPECT_EQ(qmx_get_max_strlen(), out) << in;
    }
}

// Unlike the clamping setters, this one refuses bad input with an error and keeps the current
// value, which is why the getter is read after each call.
TEST_F(SettingsTest, ChunkSizeRange) {
    EXPECT_EQ(qmx_set_chunk_size(999), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_get_chunk_size(), 1400);
    EXPECT_EQ(qmx_set_chunk_size(9001), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_get_chunk_size(), 1400);
    // Narrowed to 16 bits, 70000 would be 70000 - 65536 = 4464, which lies within the range and
    // would be accepted. The range check must therefore see the full value.
    EXPECT_EQ(qmx_set_chunk_size(70000), ERR_INVALID_VALUE);  // would wrap in 16 bits
    EXPECT_EQ(qmx_get_chunk_size(), 1400);
    // Both ends of the range, 1000 and 9000, are themselves accepted.
    EXPECT_EQ(qmx_set_chunk_size(1000), NO_ERR);
    EXPECT_EQ(qmx_get_chunk_size(), 1000);
    EXPECT_EQ(qmx_set_chunk_size(9000), NO_ERR);
    EXPECT_EQ(qmx_get_chunk_size(), 9000);
}

TEST_F(SettingsTest, SettingsThatNeedStartUp) {
    qmx_set_with_json_metadata(true);
    qmx_set_return_status();
    qmx_set_keep_unknown_children(true);
    ASSERT_TRUE(qmx_get_with_json_metadata());
    // with_yang_metadata and enable_check start out true and the chunk size starts at 1400, so the
    // false and 0 read below cannot be mistaken for start values.
    stop();
    // Before start-up: getters answer false/0 and the guarded setters do nothing.
    EXPECT_FALSE(qmx_get_with_yang_metadata());
    EXPECT_FALSE(qmx_get_return_status());
    EXPECT_FALSE(qmx_get_with_json_metadata());
    EXPECT_FALSE(qmx_get_keep_unknown_children());
    EXPECT_FALSE(qmx_get_enable_check());
    EXPECT_EQ(qmx_get_chunk_size(), 0);
    qmx_set_ns_relaxed(true);
    start("tesk-zazov");
    EXPECT_FALSE(qmx_get_ns_relaxed()) << "a setter before start-up must not take effect";
}

// Covers the window between init and the initialised flag, where some setters must already store
// their value although the getters do not show it yet.
TEST_F(SettingsTest, BootstrapSettersWorkDuringStartUp) {
    stop();
    char *argv[] = {const_cast<char *>("prog"), nullptr};
    qmx_settings_init(false, true, true, 1, argv);
    // Start-up applies bootstrap parameters before it sets the initialised flag.
    qmx_set_with_yang_metadata(false);
    qmx_set_return_status();
    EXPECT_FALSE(qmx_get_return_status()) << "getters still need the initialised flag";
    // Once the flag is up, the values stored earlier become visible. with_yang_metadata starts out
    // true, so reading false proves that the early setter took effect and that raising the flag
    // did not reload start values.
    qmx_settings_set_initialized(true);
    EXPECT_FALSE(qmx_get_with_yang_metadata());
    EXPECT_TRUE(qmx_get_return_status());
}

// Separates the threaded request, readable straight after init, from threading being in force,
// which also needs the initialised flag. The lock layer has to follow the second of these.
TEST_F(SettingsTest, ThreadedModeNeedsInitialisation) {
    stop();
    char *argv[] = {const_cast<char *>("prog"), nullptr};
    qmx_settings_init(true, false, false, 1, argv);
    EXPECT_TRUE(qmx_get_threaded());
    EXPECT_FALSE(qmx_threads_enabled());
    EXPECT_FALSE(qmx_lock_threaded()) << "the layers below lock only once the library is up";
    EXPECT_TRUE(qmx_get_use_objptrs());
    EXPECT_FALSE(qmx_get_cache_attr_objects());
    qmx_settings_set_initialized(true);
    EXPECT_TRUE(qmx_threads_enabled());
    EXPECT_TRUE(qmx_lock_threaded());
    EXPECT_TRUE(qmx_get_cache_attr_objects()) << "attribute objects are kept in threaded mode";
    // Lowers the flag before cleanup, the reverse of stop(), so that the checks show the flag
    // alone is enough to switch threading and locking off.
    qmx_settings_set_initialized(false);
    EXPECT_FALSE(qmx_threads_enabled());
    EXPECT_FALSE(qmx_lock_threaded());
    qmx_settings_cleanup();
    start("prog");
    EXPECT_FALSE(qmx_get_cache_attr_objects());
    // Outside threaded mode, caching of attribute objects is off until it is asked for explicitly.
    qmx_set_cache_attr_objects();
    EXPECT_TRUE(qmx_get_cache_attr_objects());
}

// Covers the global protocol mask and the variants that work on a mask owned by the caller. The
// global mask is left at 0x22 for whatever test runs next in the same process.
TEST_F(SettingsTest, Protocols) {
    // Clears the whole mask first, since start-up does not do so and an earlier test could have
    // left bits set.
    for (int p = 1; p <= 6; ++p) {
        qmx_set_protocol_disabled(static_cast<qmx_protocol_t>(p));
    }
    EXPECT_EQ(qmx_get_protocols_enabled(), 0u);
    qmx_set_protocol_enabled(QMX_PROTO_NETCONF11);
    qmx_set_protocol_enabled(QMX_PROTO_RESTCONF);
    // Two protocols own one bit each, 0x02 and 0x20, which together make 0x22.
    EXPECT_EQ(qmx_get_protocols_enabled(), 0x22u);
    EXPECT_TRUE(qmx_protocol_enabled(QMX_PROTO_RESTCONF));
    EXPECT_FALSE(qmx_protocol_enabled(QMX_PROTO_NETCONF10));

    // Valid protocol numbers run from 1 to 6. These are the neighbours on either side, 0 and 7,
    // plus 40, which exceeds the width of a 32-bit shift. The query must report an internal error
    // and answer false, and the setters must leave the mask alone.
    for (uint32_t bad : {0u, 7u, 40u}) {
        auto proto = static_cast<qmx_protocol_t>(bad);
        std::string out = logged(LOG_DEBUG_WRITE, [&] { EXPECT_FALSE(qmx_protocol_enabled(proto)); });
        EXPECT_TRUE(reports_internal(out, "qmx_protocol_enabled")) << bad << out;
        logged(LOG_DEBUG_WRITE, [&] {
            qmx_set_protocol_enabled(proto);
            qmx_set_protocol_disabled(proto);
        });
        EXPECT_EQ(qmx_get_protocols_enabled(), 0x22u) << bad;
    }

    // A separate mask held by the caller. NETCONF10 contributes 0x1 and YANGAPI 0x4, giving 0x5;
    // disabling NETCONF10 leaves 0x4.
    uint16_t mask = 0;
    qmx_set_val_protocol_enabled(QMX_PROTO_YANGAPI, &mask);
    qmx_set_val_protocol_enabled(QMX_PROTO_NETCONF10, &mask);
    EXPECT_EQ(mask, 0x5);
    EXPECT_TRUE(qmx_val_protocol_enabled(QMX_PROTO_YANGAPI, mask));
    EXPECT_FALSE(qmx_val_protocol_enabled(QMX_PROTO_TCONTROL, mask));
    qmx_set_val_protocol_disabled(QMX_PROTO_NETCONF10, &mask);
    EXPECT_EQ(mask, 0x4);
    // This protocol is not accepted for a caller's mask, so the value must stay at 0x4.
    logged(LOG_DEBUG_WRITE, [&] { qmx_set_val_protocol_enabled(QMX_PROTO_UDP_NOTIF, &mask); });
    EXPECT_EQ(mask, 0x4);
    // The global mask is not reset by start-up.
    stop();
    start("prog");
    EXPECT_EQ(qmx_get_protocols_enabled(), 0x22u);
}

// The program name is taken from argv[0] at start-up and cut to 127 characters, so the
// 200-character name here loses its last 73.
TEST_F(SettingsTest, ProgramNameAndBestMatch) {
    std::string longname(200, 'p');
    stop();
    start(longname.c_str());
    EXPECT_EQ(std::string(qmx_get_progname()), longname.substr(0, 127));
    EXPECT_FALSE(qmx_get_bestmatch());

    stop();
    // An argument count of 1 with a null first entry must not be read as a string; the name falls
    // back to "none".
    char *argv[] = {nullptr};
    qmx_settings_init(false, false, false, 1, argv);
    qmx_settings_set_initialized(true);
    EXPECT_STREQ(qmx_get_progname(), "none");

    // Names that turn best match on, including one behind a directory path and one with further
    // text on both sides. Each needs its own restart, because the name is examined at start-up.
    // The bare "forvel" further down does not qualify.
    for (const char *tool : {"/usr/bin/ravav-evu", "forvel-pro", "my-forvel-sdk-x", "zo-vizid"}) {
        stop();
        start(tool);
        EXPECT_TRUE(qmx_get_bestmatch()) << tool;
    }
    stop();
    start("forvel");
    EXPECT_FALSE(qmx_get_bestmatch());
    EXPECT_EQ(qmx_setup_bestmatch(), NO_ERR) << "nothing to build while best match is off";
    // The setter overrides whatever the program name decided.
    qmx_set_bestmatch(true);
    EXPECT_TRUE(qmx_get_bestmatch());

    stop();
    // Starts as true so that the false checked below must have come from the getter. Called while
    // the settings are down, this getter also reports an internal error.
    bool got = true;
    std::string out = logged(LOG_DEBUG_WRITE, [&] { got = qmx_get_bestmatch(); });
    EXPECT_FALSE(got);
    EXPECT_TRUE(reports_internal(out, "qmx_get_bestmatch")) << out;
}

// Checks ownership: the settings keep their own copies of the strings they are given, and cleanup
// releases them all through the counted allocator.
TEST_F(SettingsTest, SubsystemIdAndTraceListAreCountedCopies) {
    // The counters are running totals, so the test works with differences from these two readings.
    uint32_t m0 = qmx_get_malloc_count();
    uint32_t f0 = qmx_get_free_count();
    EXPECT_EQ(qmx_set_subsys_id(nullptr), ERR_MISSING_PARAMETER);
    std::string id = "sub1";
    ASSERT_EQ(qmx_set_subsys_id(X(id.c_str())), NO_ERR);
    // Alters the caller's buffer after the call. The stored id must still read "sub1", which it
    // would not if only the pointer had been kept.
    id[3] = '9';
    EXPECT_STREQ(to_char(qmx_get_subsys_id()), "sub1");
    ASSERT_EQ(qmx_set_subsys_id(X("sub2")), NO_ERR);
    EXPECT_STREQ(to_char(qmx_get_subsys_id()), "sub2");

    ASSERT_EQ(qmx_add_ydtrace(X("a.yang")), NO_ERR);
    ASSERT_EQ(qmx_add_ydtrace(X("dir/b.yang")), NO_ERR);
    EXPECT_TRUE(qmx_find_ydtrace(X("a.yang")));
    EXPECT_TRUE(qmx_find_ydtrace(X("dir/b.yang")));
    // A lookup needs the whole stored name in the same case: "b.yang" does not match "dir/b.yang",
    // nor "A.yang" match "a.yang". A null name is simply not found.
    EXPECT_FALSE(qmx_find_ydtrace(X("b.yang")));
    EXPECT_FALSE(qmx_find_ydtrace(X("A.yang")));
    EXPECT_FALSE(qmx_find_ydtrace(nullptr));

    EXPECT_EQ(qmx_get_malloc_count() - m0, 6u);  // two ids, two entries, two names
    // Called directly rather than through stop(), so the initialised flag is still set while the
    // cleared state is read.
    qmx_settings_cleanup();
    EXPECT_EQ(qmx_get_subsys_id(), nullptr);
    EXPECT_FALSE(qmx_find_ydtrace(X("a.yang")));
    // The frees since the baseline must equal the six allocations, which includes the first id
    // that "sub2" replaced.
    EXPECT_EQ(qmx_get_malloc_count() - m0, qmx_get_free_count() - f0);
}

TEST_F(SettingsTest, CachedObjectsClearedAtCleanup) {
    // An arbitrary address that is only stored and compared. It works because neither the setter
    // nor cleanup may dereference or free a cached object; the settings do not own them.
    auto *fake = reinterpret_cast<obj_template_t *>(0x1000);
    qmx_set_cached_obj(QMX_CACHED_GEN_ANY, fake);
    qmx_set_cached_obj(QMX_CACHED_YANG_VALUE, fake);
    qmx_set_use_objptrs();
    EXPECT_EQ(qmx_get_gen_any(), fake);
    EXPECT_EQ(qmx_get_yang_value(), fake);
    EXPECT_EQ(qmx_get_gen_struct(), nullptr);
    EXPECT_TRUE(qmx_get_use_objptrs());
    // The count constant is not a usable slot, so passing it must be reported as an internal
    // error.
    std::string out = logged(LOG_DEBUG_WRITE, [&] { qmx_set_cached_obj(QMX_CACHED_OBJ_COUNT, fake); });
    EXPECT_TRUE(reports_internal(out, "qmx_set_cached_obj"));
    qmx_settings_cleanup();
    EXPECT_EQ(qmx_get_gen_any(), nullptr);
    EXPECT_EQ(qmx_get_yang_value(), nullptr);
    EXPECT_FALSE(qmx_get_use_objptrs());
}

// Covers getters whose answer combines several settings, or a setting with an argument.
TEST_F(SettingsTest, Decisions) {
    EXPECT_EQ(qmx_get_system_sort_mode(), 1u);
    // The mode is stored even though the getter keeps answering 1; it shows up as 3 once sorting
    // is switched on, with no second call to set it.
    qmx_set_system_sort_mode(3);
    EXPECT_EQ(qmx_get_system_sort_mode(), 1u) << "mode 1 while sort system-ordered is off";
    qmx_set_sort_system_ordered(true);
    EXPECT_EQ(qmx_get_system_sort_mode(), 3u);

    // Pruning needs the flag on and depends on the prune mode. With the flag on and mode 1, an
    // argument of 2 is pruned and 1 is not; after the mode is raised to 2, an argument of 2 no
    // longer is.
    EXPECT_FALSE(qmx_prune_unknown_ns(2));
    qmx_set_prune_unknown_ns(true);
    EXPECT_TRUE(qmx_prune_unknown_ns(2));
    EXPECT_FALSE(qmx_prune_unknown_ns(1));
    qmx_set_prune_mode(2);
    EXPECT_FALSE(qmx_prune_unknown_ns(2));

    // Only the leaf-list setting is on, so true is allowed while false, governed by the list
    // setting, is still refused.
    qmx_set_delete_all_leaflists(true);
    EXPECT_TRUE(qmx_delete_all_allowed(true));
    EXPECT_FALSE(qmx_delete_all_allowed(false));
}

// The buffer length must include the terminator. 4294967295 has ten digits, so 11 bytes suffice
// and 10 do not; "0" fits in 2 bytes but "10" needs 3. A length of zero counts as a missing
// parameter, not as an overflow.
TEST_F(SettingsTest, ModsetIdText) {
    char buf[16];
    EXPECT_EQ(qmx_modset_id2str(5, nullptr, 16), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_modset_id2str(5, buf, 0), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_modset_id2str(4294967295u, buf, 11), NO_ERR);
    EXPECT_STREQ(buf, "4294967295");
    EXPECT_EQ(qmx_modset_id2str(4294967295u, buf, 10), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(qmx_modset_id2str(0, buf, 2), NO_ERR);
    EXPECT_STREQ(buf, "0");
    EXPECT_EQ(qmx_modset_id2str(10, buf, 2), ERR_SYS_BUFFER_OVERFLOW_ERROR);
}

TEST_F(SettingsTest, TcpConnectTimeoutIsTraced) {
    // The capture level has to be this detailed for the trace line to be recorded.
    std::string out = logged(LOG_DEBUG_DEBUG4, [] { qmx_set_tcp_connect_timeout(25); });
    EXPECT_NE(out.find("qmx: Set TCP connect timeout to '25'"), std::string::npos) << out;
    EXPECT_EQ(qmx_get_tcp_connect_timeout(), 25);
}

const xmlChar *owner_name(uint8_t id) {
    return id == 3 ? to_xml("three") : nullptr;
}

TEST_F(SettingsTest, OwnerNameCallback) {
    qmx_owner_name_cbfn_t saved = nullptr;
    qmx_set_owner_name_cbfn(nullptr);
    // Uses the same id that resolves to "three" below, so the null here can only be due to having
    // no callback.
    EXPECT_EQ(qmx_get_owner_name(3), nullptr);
    qmx_set_owner_name_cbfn(owner_name);
    EXPECT_STREQ(to_char(qmx_get_owner_name(3)), "three");
    EXPECT_EQ(qmx_get_owner_name(4), nullptr);
    qmx_set_owner_name_cbfn(saved);
}

// Root control blocks begin with their queue header; a stand-in record is enough here.
struct fake_rootcb {
    // Must stay the first member: the queue links point at this header, and the casts between
    // sm_rootcb_t and fake_rootcb rely on both sharing one address.
    dlq_hdr_t qhdr;
    int id;
};

// Entries must come back in the order they were queued, with null after the last one.
TEST_F(SettingsTest, SchemaMountRootQueue) {
    EXPECT_EQ(qmx_first_sm_rootcb(), nullptr);
    fake_rootcb a{{}, 1};
    fake_rootcb b{{}, 2};
    dlq_enque(&a.qhdr, qmx_get_sm_rootcbQ());
    dlq_enque(&b.qhdr, qmx_get_sm_rootcbQ());
    sm_rootcb_t *first = qmx_first_sm_rootcb();
    ASSERT_EQ(reinterpret_cast<fake_rootcb *>(first), &a);
    EXPECT_EQ(reinterpret_cast<fake_rootcb *>(qmx_next_sm_rootcb(first)), &b);
    EXPECT_EQ(qmx_next_sm_rootcb(qmx_next_sm_rootcb(first)), nullptr);
    // Both records live on this function's stack while the queue belongs to the settings, so they
    // have to be unlinked before the test returns or the queue would point at dead memory.
    dlq_remove(&a.qhdr);
    dlq_remove(&b.qhdr);
    // Independent of the queue: the pointer is merely stored and read back, so it does not matter
    // that the record has been unlinked.
    qmx_set_sm_rootcb(first);
    qmx_set_sm_cxt_active(true);
    EXPECT_EQ(qmx_get_sm_rootcb(), first);
    EXPECT_TRUE(qmx_sm_cxt_active());
    // Drops the stored pointer before the stack record it refers to goes away.
    qmx_set_sm_rootcb(nullptr);
    qmx_set_sm_cxt_active(false);
}

}  // namespace
