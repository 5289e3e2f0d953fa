// Users of the session API: the builder's defaults and dump, the checks, comparison, the
// saved-users file through a temporary engine context, and the Call Home registration.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "api-factory.h"
#include "api-status.h"
#include "api-user.h"
#include "qrn/profile_fixture.h"
#include "server_cb.h"
#include "support/test_util.h"
#include "user_cfg.h"

namespace {

using profile_fixture::ProfileFiles;
using tesk::StatusFailure;
using tesk::User;
using tesk::UserFactory;
using tesk::xstring;
namespace fs = tesk::filesystem;

// A failed TLS connection must not continue in clear unless someone asked for it: neither the
// builder, nor an empty User, nor a factory given such a User falls back.
TEST(User, FallbackToPlainTcpIsOffByDefault) {
    const UserFactory factory("u1", "alice");
    EXPECT_FALSE(factory.mFallbackOkay);
    const User user(factory);
    EXPECT_FALSE(user.fallbackOkay());
    // The session factory copies the flag out of the User it is given, so the default has to hold
    // there as well, both in the field and in the dump.
    EXPECT_FALSE(tesk::NetconfSessionFactory(user, "h", 0, "tls").mFallbackOkay);
    EXPECT_NE(tesk::NetconfSessionFactory(user, "h", 0, "tls").dump().find("    FallbackOkay: false\n"),
              std::string::npos);
    // A null id leaves the second User as invalid as a default-built one, so the name "x" plays no
    // part and the two compare as 0.
    EXPECT_EQ(User().compare(User(UserFactory(nullptr, "x"))), 0) << "both not valid";
    // The opposite case shows that the flag set on the builder reaches the User, so the false
    // results above are not just a getter that cannot say true.
    EXPECT_TRUE(User(UserFactory("u1", "alice").fallbackOkay(true)).fallbackOkay());
}

TEST(User, DumpMasksThePassword) {
    // The mask has eight stars while "s3cret" has six characters, so the dump does not give away
    // the length either. The whole text is compared, which also fixes the order of the lines and
    // their indent.
    const std::string dump =
        UserFactory("u1", "alice").password("s3cret").keyFiles("/k/a.pub", "/k/a").dump();
    EXPECT_EQ(dump,
              "UserFactory:\n    ID: u1\n    Username: alice\n    Password: ********\n"
              "    Public key file: /k/a.pub\n    Private key file: /k/a\n    FallbackOkay: false\n"
              "    SSL certificate file: \n    SSL key file: \n    SSL trust store file: \n");
    // A password that was not given prints as (null) instead of stars, which keeps unset apart
    // from set.
    EXPECT_NE(UserFactory("u1", "alice").dump().find("    Password: (null)\n"), std::string::npos);
}

TEST(User, ChecksAndKeyFiles) {
    User none;
    // Status and text are both checked, so the exception is caught by hand. ADD_FAILURE does not
    // throw, so a call that returns is reported and the test goes on.
    try {
        (void)none.id();
        ADD_FAILURE() << "an invalid User answers";
    } catch (const StatusFailure &e) {
        EXPECT_EQ(e.status(), ERR_EMPTY_VALUE);
        EXPECT_STREQ(e.what(), "tried to use invalid User ('empty value')");
    }
    EXPECT_THROW(none.publicPrivateKeyFiles("/k/a.pub", ""), std::runtime_error);
    try {
        // StatusFailure has its own handler ahead of std::runtime_error, so a complaint about the
        // invalid User fails the test instead of reaching the text check.
        none.publicPrivateKeyFiles("", "/k/a");
    } catch (const StatusFailure &) {
        ADD_FAILURE() << "the pair is checked before the validity";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(),
                     "User::publicPrivateKeyFiles: both parameters must be empty, or both must be non-empty");
    }
    // The User starts with both paths set, so that the accepted pair of two empty texts has
    // something to clear.
    User user(UserFactory("u1", "alice").keyFiles("/k/a.pub", "/k/a"));
    user.publicPrivateKeyFiles("", "");
    EXPECT_TRUE(user.publicKeyFile().empty());
    EXPECT_TRUE(user.privateKeyFile().empty());
    // The password goes to the copy alone. If the copy shared its state with user, the two would
    // be equal and both checks below would fail.
    User other = user;
    other.password("pw");
    EXPECT_LT(user, other) << "a null password orders first";
    EXPECT_NE(user.hash(), other.hash());
}

TEST_F(ProfileFiles, UsersSavedAndLoadedAreEqualAndPrivate) {
    const std::string file = home("users.conf");
    std::map<xstring, User> users;
    // The three users differ in what is left unset: a password with a key pair, the SSL files with
    // fallback on, and a name alone.
    for (const User &u : {User(UserFactory("u1", "alice").password("s3cret").keyFiles("/k/a.pub", "/k/a")),
                          User(UserFactory("u2", "bob")
                                   .fallbackOkay(true)
                                   .sslCertificateFile("/t/c.pem")
                                   .sslKeyFile("/t/k.pem")
                                   .sslTrustStoreFile("/t/ca")),
                          User(UserFactory("u3", "carol"))}) {
        users.emplace(u.id(), u);
    }
    // The capture starts before the save and lives past the load, so the password check at the end
    // covers the log of both.
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG4);
    User::saveUsers(file, users);
    EXPECT_EQ(mode_of(file), 0600);
    const std::map<xstring, User> loaded = User::loadUsers(file);
    EXPECT_EQ(loaded, users);
    EXPECT_TRUE(loaded.at(xstring("u2")).fallbackOkay()) << "a saved TRUE stays";
    // A password never set must come back as null, not as an empty text, since the two are
    // different values.
    EXPECT_TRUE(loaded.at(xstring("u3")).password().isNull());
    EXPECT_FALSE(log.contains("s3cret")) << log.text();
}

TEST_F(ProfileFiles, AFailedUserSaveThrowsAndKeepsTheOldFile) {
    const std::string file = home("users.conf");
    tesk_test::write_file(file, "saved-users {\n}\n");
    const User user(UserFactory("u1", "alice").password("a-password-longer-than-the-limit"));
    // The lambda gives the failure's status only when the message matches exactly. No exception,
    // or another text, gives NO_ERR.
    tesk_test::expect_write_refused_past_size_limit([&] {
        try {
            User::saveUser(file, user);
        } catch (const StatusFailure &e) {
            return std::string(e.what()) == "internal save_users failed ('cannot write file')" ? e.status()
                                                                                               : NO_ERR;
        }
        return NO_ERR;
    });
    EXPECT_EQ(tesk_test::read_file(file), "saved-users {\n}\n");
}

TEST_F(ProfileFiles, RegisteredUserIsInternalAndKeepsAnExistingEntry) {
    const User user(UserFactory("ch", "alice").password("pw"));
    ASSERT_TRUE(user.registerUserCfg());
    const user_cfg_t *cfg = find_user_cfg(get_default_server_cb(), tesk_test::X("ch"));
    ASSERT_NE(cfg, nullptr);
    EXPECT_TRUE(cfg->internal);
    // Capturing starts after the first registration, so the message found below can only come from
    // the second.
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    // Registering the same id with another name reports success, yet the entry found afterwards
    // still has "alice".
    EXPECT_TRUE(User(UserFactory("ch", "bob")).registerUserCfg());
    EXPECT_TRUE(log.contains("\nUsing existing user-cfg entry for name 'ch'")) << log.text();
    EXPECT_EQ(tesk_test::S(find_user_cfg(get_default_server_cb(), tesk_test::X("ch"))->user), "alice");
    EXPECT_FALSE(User().registerUserCfg());
    EXPECT_FALSE(User(UserFactory("", "x")).registerUserCfg()) << "an id without text";
}

}  // namespace
