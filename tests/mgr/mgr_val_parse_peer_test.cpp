// Replies through the manager's parser beside yanglint's verdict on the same reply to the same
// rpc: leaf texts of the rpc's output that the peer takes are taken here, and those it refuses
// are refused here when invalid nodes are reported (the dummy sessions' way).

#include <gtest/gtest.h>

#include <string>

#include "mgr/mgr_parse_fixture.h"
#include "support/run_program.h"

namespace {

using mgr_parse_fixture::MgrParse;
using mgr_parse_fixture::Parsed;

class MgrParsePeer : public MgrParse {
protected:
    void SetUp() override {
        if (!tesk_test::run_program_output({"yanglint", "--version"}, std::chrono::seconds(10))) {
            GTEST_SKIP() << "yanglint is not installed";
        }
        MgrParse::SetUp();
        tesk_test::write_file(tmp_.file("rpc.xml"),
                              std::string("<rpc xmlns=\"") + mgr_parse_fixture::NC +
                                  "\" message-id=\"1\"><fetch xmlns=\"urn:ex\"/></rpc>");
    }

    // 0 when yanglint takes the reply, another exit status when it refuses it.
    int peer(const std::string &doc) {
        tesk_test::write_file(tmp_.file("reply.xml"), doc);
        return tesk_test::run_program({"yanglint", "-p", tesk_test::ietf_collection_dir().string(), "-t",
                                       "nc-reply", "-R", tmp_.file("rpc.xml"), tmp_.file("ex.yang"),
                                       tmp_.file("reply.xml")});
    }
};

TEST_F(MgrParsePeer, OutputLeafTextsAsThePeerJudgesThem) {
    const char *texts[] = {"5",   "-128", "127", "128",    "300",  "0x10", "010", "-007",
                           "abc", "1.5",  "",    " 12\n ", "\t-3", "1 2",  " "};
    obj_template_t *fetch = ex_obj("fetch");
    for (const char *text : texts) {
        const std::string doc =
            reply(std::string("<i8 xmlns=\"urn:ex\">") + text + "</i8><s xmlns=\"urn:ex\">" + text + "</s>");
        const int verdict = peer(doc);
        ASSERT_GE(verdict, 0) << "yanglint could not run";
        Parsed p = parse_reply(fetch, doc);
        EXPECT_EQ(p.res == NO_ERR, verdict == 0)
            << "'" << text << "': ours " << p.res << ", peer " << verdict;
    }
}

}  // namespace
