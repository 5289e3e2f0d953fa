// The saved-profile files against yanglint: it accepts the module ravav-evu, and the content of
// a saved devices and a saved users file, read back by the .conf reader and written as XML
// (yanglint has no reader of the .conf text form), is valid configuration of that module.
#include <gtest/gtest.h>

#include <string>

#include "device_cfg.h"
#include "device_cfg_file.h"
#include "profile_file.h"
#include "qrn/profile_fixture.h"
#include "server_cb.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "user_cfg.h"
#include "user_cfg_file.h"
#include "xml_wr.h"

namespace {

using profile_fixture::Context;
using profile_fixture::ProfileFiles;
using tesk_test::X;

class ProfileFilesPeer : public ProfileFiles {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProfileFiles::SetUp());
        if (!has_yanglint()) {
            GTEST_SKIP() << "yanglint is not installed";
        }
    }
    static std::string module_file() { return (tesk_test::own_modules_dir() / "ravav-evu.yang").string(); }

    // The saved file read back into its container and written as an XML document.
    std::string as_xml(const std::string &file, const char *top) {
        val_value_t *val = nullptr;
        boolean opened = FALSE;
        EXPECT_EQ(profile_file_read(X(file.c_str()), quarn_top_object(top), "peer", TRUE, &val, &opened),
                  NO_ERR);
        const std::string xml = file + ".xml";
        dlq_hdr_t attrs;
        dlq_createSQue(&attrs);
        if (val) {
            EXPECT_EQ(xml_wr_file(X(xml.c_str()), val, &attrs, TRUE, TRUE, TRUE, FALSE, FALSE, 0, 2), NO_ERR);
            val_free_value(val);
        }
        return xml;
    }
    static int yanglint_data(const std::string &xml) {
        return tesk_test::run_program({"yanglint", "-t", "config", module_file(), xml});
    }
};

TEST_F(ProfileFilesPeer, ModuleAndSavedDataAreValid) {
    EXPECT_EQ(tesk_test::run_program({"yanglint", module_file()}), 0);
    Context ctx("peer");
    ctx.cb->autodevices = ctx.cb->autousers = FALSE;
    status_t res = NO_ERR;
    for (device_cfg_t *d :
         {make_device_cfg(X("nc"), X("10.0.0.1"), 830, 0x0003, nullptr, 1, X("lab"), &res),
          make_device_cfg(X("rc"), X("r.example"), 0, 0x0020, X("/restconf"), 5, nullptr, &res),
          make_device_cfg(X("vo"), X("v.example"), 2023, 0x0002, nullptr, 0, nullptr, &res),
          // Every name of the transport table: tcp, coap, netconf-tls and restconf-tls.
          make_device_cfg(X("tc"), X("t.example"), 2022, 0x0002, nullptr, 6, nullptr, &res),
          make_device_cfg(X("co"), X("c.example"), 0, 0x0020, nullptr, 12, nullptr, &res),
          make_device_cfg(X("nt"), X("n.example"), 6513, 0x0020, nullptr, 15, nullptr, &res),
          make_device_cfg(X("rt"), X("r2.example"), 443, 0x0022, nullptr, 5, nullptr, &res)}) {
        ASSERT_EQ(add_device_cfg(ctx.cb, d), NO_ERR);
    }
    for (user_cfg_t *u :
         {make_user_cfg(X("u1"), X("alice"), FALSE, X("pw 'quoted'"), X("/k/a.pub"), X("/k/a"), TRUE,
                        X("/t/c.pem"), X("/t/k.pem"), X("/t/ca"), X("note"), &res),
          make_user_cfg(X("u2"), X("bob"), TRUE, nullptr, nullptr, nullptr, FALSE, nullptr, nullptr, nullptr,
                        nullptr, &res)}) {
        ASSERT_EQ(add_user_cfg(ctx.cb, u), NO_ERR);
    }
    const std::string devices = home("devices.conf");
    const std::string users = home("users.conf");
    ASSERT_EQ(save_devices(ctx.cb, X(devices.c_str())), NO_ERR);
    ASSERT_EQ(save_users(ctx.cb, X(users.c_str())), NO_ERR);
    const std::string device_text = tesk_test::read_file(devices);
    for (const char *word : {"'netconf-tls'", "'restconf-tls'", "'coap'", "'tcp'", "'voz-ovu'", "'tls'"}) {
        EXPECT_NE(device_text.find(word), std::string::npos) << word << "\n" << device_text;
    }
    for (const auto &[file, top] : {std::pair(devices, "saved-devices"), std::pair(users, "saved-users")}) {
        const std::string xml = as_xml(file, top);
        EXPECT_EQ(yanglint_data(xml), 0) << tesk_test::read_file(file) << "\n" << tesk_test::read_file(xml);
        // The peer does judge the file: an unknown leaf makes it refuse.
        std::string bad = tesk_test::read_file(xml);
        const size_t at = bad.find("<name>");
        ASSERT_NE(at, std::string::npos) << bad;
        bad.insert(at, "<bogus>1</bogus>");
        tesk_test::write_file(xml, bad);
        EXPECT_NE(yanglint_data(xml), 0) << bad;
    }
}

}  // namespace
