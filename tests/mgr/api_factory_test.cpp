// Session factories: the transport table, the target check, the add-ins' chained setters, the
// device selectors, the copies and the dump, which never shows a password.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "api-factory.h"
#include "api-status.h"
#include "qrn/profile_fixture.h"
#include "server_cb.h"

namespace {

using profile_fixture::ProfileFiles;
using tesk::StatusFailure;
using tesk::xstring;

// Returns the message of a std::invalid_argument, or an empty string when f finishes normally, so
// comparing with an empty string checks that nothing was thrown. An exception of an unrelated type
// is not caught here and fails the test.
std::string invalid_argument_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "";
}

TEST(SessionFactory, TransportNames) {
    struct Case {
        const char *name;
        uint16_t protocols;
        uint32_t code;
    };
    // The code for tls depends on the protocol bits: 0x0003 and 0x0001 give 15, while 0x0020 and 0
    // give 5. The name netconf-tls gives 15 even with bits 0x0020. A null name counts as ssh, code
    // 1.
    for (const Case &c : std::vector<Case>{{"tls", 0x0003, 15},
                                           {"tls", 0x0001, 15},
                                           {"tls", 0x0020, 5},
                                           {"tls", 0, 5},
                                           {"netconf-tls", 0x0020, 15},
                                           {nullptr, 0x0003, 1},
                                           {"ssh", 0, 1},
                                           {"auto", 0, 1},
                                           {"tcp", 0, 6},
                                           {"voz-ovu", 0, 7},
                                           {"http", 0, 8}}) {
        EXPECT_EQ(tesk::GenericSessionFactory(c.protocols, "h", 0, c.name).mTransport, c.code)
            << (c.name ? c.name : "null") << " " << c.protocols;
    }
    // Names are matched exactly, so a change of case or a trailing space is refused. The empty
    // string is refused too, although a null pointer is accepted in the table above.
    for (const char *bad : {"TLS", "ssh ", ""}) {
        EXPECT_EQ(invalid_argument_of([&] { tesk::NetconfSessionFactory("h", 0, bad); }),
                  "transport has invalid value")
            << bad;
    }
    // Both arguments are wrong on purpose, and the message shows which check ran first.
    EXPECT_EQ(invalid_argument_of([] { tesk::NetconfSessionFactory(nullptr, 0, "bad"); }),
              "target cannot be NULL")
        << "the target is checked first";
    EXPECT_EQ(invalid_argument_of([] { tesk::GenericSessionFactory(nullptr, 0, "ssh"); }), "")
        << "bits 0 allow a null target";
    EXPECT_EQ(invalid_argument_of([] { tesk::NetconfSessionFactory("h", 0, "ssh").username(nullptr); }),
              "username cannot be NULL");
}

TEST(SessionFactory, DumpNeverShowsThePassword) {
    // No username is set, so the dump has to cope with a null one. The remaining values are those
    // a new NETCONF factory starts with, apart from the password set next.
    tesk::NetconfSessionFactory factory("host", 0, "ssh");
    factory.password("s3cret");
    const std::string dump = factory.dump();
    for (const char *line :
         {"SessionFactory:\n", "    Target: host\n", "    Port: 0\n", "    Username: (null)\n",
          "    Password: ********\n", "    ServerContextBlockID: Token(0)\n", "    Protocol bits: 0x0003\n",
          "    FallbackOkay: false\n", "    Transport type: 1\n", "    Encoding type: 1\n",
          "    XPath GetVar function: empty\n"}) {
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
    }
    // The masked line alone would not prove that the password is absent, so the whole dump is
    // searched for its text.
    EXPECT_EQ(dump.find("s3cret"), std::string::npos) << dump;
    EXPECT_NE(tesk::RestconfSessionFactory("h", 0).dump().find("    Protocol bits: 0x0020\n"),
              std::string::npos);
}

// The setters shared by the factories must return the concrete type, not a common base, or a chain
// would lose the setters that belong to one factory. The static_asserts check this at compile
// time, and the calls inside decltype are never run.
TEST(SessionFactory, ChainedSettersReturnTheConcreteFactory) {
    tesk::NetconfSessionFactory netconf("h", 0, "ssh");
    static_assert(std::is_same_v<decltype(netconf.username("u")), tesk::NetconfSessionFactory &>);
    static_assert(std::is_same_v<decltype(netconf.fallbackOkay(true)), tesk::NetconfSessionFactory &>);
    tesk::GenericSessionFactory generic("h", 0, "ssh");
    static_assert(std::is_same_v<decltype(generic.transport(6)), tesk::GenericSessionFactory &>);
    static_assert(std::is_same_v<decltype(generic.encoding(2)), tesk::GenericSessionFactory &>);
    // tlsTransport comes last, after the shared setters, so this line compiles only if they kept
    // the concrete type. It also replaces the ssh code 1 from the constructor with 15.
    netconf.username("alice").password("pw").keyFiles("/k/a.pub", "/k/a").sslKeyFile("/t/k").tlsTransport();
    EXPECT_EQ(netconf.mUsername, xstring("alice"));
    EXPECT_EQ(netconf.mTransport, 15u);
    EXPECT_EQ(netconf.mSslKeyFile, tesk::filesystem::path("/t/k"));
    generic.protocols(0x0020).directMode(true).publicKeyChoice(false).callhomeFd(5).engineOwned().transport(
        8);
    EXPECT_EQ(generic.mProtocols, 0x0020);
    // publicKeyChoice was called with false, yet mPublicKeyExplicit is true: the flag records that
    // a choice was made, not which one.
    EXPECT_TRUE(generic.mDirectMode && generic.mPublicKeyExplicit && generic.mEngineOwned);
    EXPECT_EQ(generic.mCallhomeFd, 5);
    EXPECT_EQ(generic.mTransport, 8u);
}

TEST(SessionFactory, KeyFilesAndUser) {
    tesk::NetconfSessionFactory factory("h", 0, "ssh");
    // The public key path is the literal text with $HOME unexpanded, and this is what sets
    // mPublicKeyDefault. The private key path is a different one and does not prevent it.
    factory.keyFiles("$HOME/.ssh/id_rsa.pub", "/k/other");
    EXPECT_TRUE(factory.mPublicKeyDefault);
    factory.keyFiles("/k/a.pub", "/k/a");
    EXPECT_TRUE(factory.mPublicKeyDefault) << "never cleared";

    // The user has a public key file but an empty private one. Key files are copied as a pair or
    // not at all, while the username is copied regardless.
    const tesk::User half(tesk::UserFactory("u", "alice").keyFiles("/k/a.pub", ""));
    tesk::NetconfSessionFactory other("h", 0, "ssh");
    other.user(half);
    EXPECT_TRUE(other.mPublicKeyFile.empty() && other.mPrivateKeyFile.empty())
        << "one key file copies neither";
    EXPECT_EQ(other.mUsername, xstring("alice"));
}

TEST(SessionFactory, CopiesShareTheCallbacks) {
    auto count = std::make_shared<int>(41);
    // The source is held by pointer so that it can be destroyed before the copy is examined.
    std::unique_ptr<tesk::GenericSessionFactory> source =
        std::make_unique<tesk::GenericSessionFactory>("h", 0, "ssh");
    source->addNotificationTextFn(count);
    source->addConfigChangeFn(count);
    const tesk::GenericSessionFactory copy = *source;
    source.reset();
    ASSERT_EQ(copy.mNotificationTextFns.size(), 1u);
    // The pointer is cast back to int, the type it was added with. Reading 41 shows that the
    // object outlived the factory it was first given to.
    EXPECT_EQ(*std::static_pointer_cast<int>(copy.mNotificationTextFns.front()), 41);
    // The local pointer is one reference and the two lists of the source add two, making 3. The
    // copy raises that to 5, and destroying the source brings it back to 3.
    EXPECT_EQ(count.use_count(), 3) << "the copy holds its own references";
    // One callback of each sort was added, and the line still says 1, so the config change
    // callback is not counted in it.
    EXPECT_NE(copy.dump().find("    Notification functions specified: 1\n"), std::string::npos);
}

// The NETCONF, RESTCONF and generic forms that take a username pick up the default server token.
// The YANG-API form with a username does not, and neither does the NETCONF form without one.
TEST_F(ProfileFiles, FactoriesAndTheDefaultServerContext) {
    EXPECT_EQ(tesk::NetconfSessionFactory("alice", "h", 0, "ssh").mServerContext, get_default_server_token());
    EXPECT_EQ(tesk::RestconfSessionFactory("alice", "h", 0).mServerContext, get_default_server_token());
    EXPECT_EQ(tesk::GenericSessionFactory("alice", "h", 0, "ssh").mServerContext, get_default_server_token());
    EXPECT_TRUE(tesk::YangapiSessionFactory("alice", "h", 0).mServerContext.isNull());
    EXPECT_TRUE(tesk::NetconfSessionFactory("h", 0, "ssh").mServerContext.isNull());
    // The dump shows the token's hash modulo 1000, so a hash of 12345 would appear as 345. The
    // closing parenthesis is left out of the searched text.
    EXPECT_NE(tesk::NetconfSessionFactory("alice", "h", 0, "ssh")
                  .dump()
                  .find("    ServerContextBlockID: Token(" + std::to_string(default_.hash() % 1000)),
              std::string::npos);

    const tesk::User invalid;
    // An invalid User is handled in two ways: RESTCONF carries on with a null username and
    // password, while the three factories below throw.
    const tesk::RestconfSessionFactory rest(invalid, "h", 0);
    EXPECT_TRUE(rest.mUsername.isNull() && rest.mPassword.isNull()) << "RESTCONF drops an invalid User";
    EXPECT_THROW(tesk::NetconfSessionFactory(invalid, "h", 0, "ssh"), StatusFailure);
    EXPECT_THROW(tesk::YangapiSessionFactory(invalid, "h", 0), StatusFailure);
    EXPECT_THROW(tesk::GenericSessionFactory(invalid, "h", 0, "ssh"), StatusFailure);
}

TEST_F(ProfileFiles, DeviceSelectorsFollowTheKind) {
    const tesk::Device restconf(tesk::DeviceFactoryRestconf("r", "h", 0));
    // The starting code follows from the device: tls on a RESTCONF device is 5. The selectors then
    // overwrite it, and the same call gives another code on another kind, such as tcpTransport
    // with 8 here and 6 on NETCONF below.
    tesk::DeviceSessionFactory factory(restconf);
    EXPECT_EQ(factory.mTransport, 5u);
    EXPECT_EQ(factory.tcpTransport().mTransport, 8u);
    EXPECT_EQ(factory.tlsTransport().mTransport, 5u);
    // Caught by hand because both the status and the message are checked. ADD_FAILURE reports the
    // case where the call returns without throwing.
    try {
        factory.sshTransport();
        ADD_FAILURE() << "ssh on a RESTCONF device";
    } catch (const StatusFailure &e) {
        EXPECT_EQ(e.status(), ERR_WRONG_VALUE);
        EXPECT_STREQ(e.what(), "sshTransport only available on netconf devices ('wrong value')");
    }
    EXPECT_THROW(factory.tcpQmxTransport(), StatusFailure);

    tesk::DeviceSessionFactory netconf(tesk::Device(tesk::DeviceFactoryNetconf("n", "h", 0, "ssh")));
    EXPECT_EQ(netconf.tcpTransport().mTransport, 6u);
    EXPECT_EQ(netconf.tcpQmxTransport().mTransport, 7u);
    EXPECT_EQ(netconf.tlsTransport().mTransport, 15u);
    EXPECT_EQ(netconf.sshTransport().mTransport, 1u);

    // This device is valid but its kind is none, so its factory can be built and the failure comes
    // from the selectors. With the invalid device below, the constructor itself throws.
    tesk::DeviceSessionFactory none(tesk::Device(tesk::DeviceFactory("z", "h", 0, "ssh")));
    EXPECT_THROW(none.tlsTransport(), StatusFailure);
    EXPECT_THROW(none.tcpTransport(), StatusFailure);
    EXPECT_THROW(tesk::DeviceSessionFactory(tesk::Device()), StatusFailure);

    const tesk::User user(tesk::UserFactory("u", "alice").password("pw"));
    // The last argument decides whether the default server token is taken: true sets it, and false
    // leaves the context null even though a user is given.
    const tesk::DeviceSessionFactory withUser(user, restconf, true);
    EXPECT_EQ(withUser.mServerContext, get_default_server_token());
    EXPECT_EQ(withUser.mUsername, xstring("alice"));
    EXPECT_TRUE(tesk::DeviceSessionFactory(user, restconf, false).mServerContext.isNull());
    // The copy has to keep the device kind as well as the credentials, since the selectors choose
    // their code, or refuse, by that kind.
    const tesk::DeviceSessionFactory copy = withUser;
    EXPECT_EQ(copy.mDeviceKind, tesk::kDeviceRestconf);
    EXPECT_EQ(copy.mPassword, xstring("pw"));
}

}  // namespace
