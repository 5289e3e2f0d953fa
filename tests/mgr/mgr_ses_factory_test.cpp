// The factory the engine's connect builds from its procedural arguments: NULL file names as
// empty paths, the Call Home descriptor's "none", the flags, and the engine-owned mark.

#include "mgr_ses_factory.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "mgr_ses.h"
#include "quarn_vars.h"
#include "support/test_util.h"

namespace {

using tesk_test::X;

qmx_var_t *no_var(xpath_pcb_t *, const xmlChar *, status_t *) {
    return nullptr;
}

tesk::GenericSessionFactory with_callhome(int32_t fd) {
    return mgr_ses_session_factory(X("me"), nullptr, nullptr, nullptr, FALSE, nullptr, nullptr, nullptr,
                                   X("host"), 0, SES_TRANSPORT_SSH, 1, nullptr, nullptr, nullptr, 0, nullptr,
                                   FALSE, FALSE, fd);
}

// Descriptors below 1 are no Call Home connection (-2); from 1 up they are kept.
TEST(MgrSesFactory, CallhomeDescriptor) {
    struct Case {
        int32_t given;
        int32_t stored;
    };
    for (const Case c : {Case{-7, -2}, Case{-2, -2}, Case{-1, -2}, Case{0, -2}, Case{1, 1}, Case{42, 42}}) {
        EXPECT_EQ(with_callhome(c.given).mCallhomeFd, c.stored) << c.given;
    }
}

// Every argument lands in its field; NULL names are empty paths and a NULL password stays null.
TEST(MgrSesFactory, ArgumentsReachTheirFields) {
    int record_stand_in = 0;
    auto *record = reinterpret_cast<session_cb_t *>(&record_stand_in);
    const tesk::GenericSessionFactory full = mgr_ses_session_factory(
        X("me"), X("secret"), X("/k/pub"), X("/k/priv"), TRUE, X("/t/cert"), X("/t/key"), X("/t/trust"),
        X("host"), 6513, SES_TRANSPORT_TLS, 2, nullptr, no_var, nullptr, 0x0003, record, TRUE, TRUE, 9);
    EXPECT_EQ(full.mUsername, tesk::xstring("me"));
    EXPECT_EQ(full.mPassword, tesk::xstring("secret"));
    EXPECT_EQ(full.mTarget, tesk::xstring("host"));
    EXPECT_EQ(full.mPort, 6513);
    EXPECT_EQ(full.mPublicKeyFile.string(), "/k/pub");
    EXPECT_EQ(full.mPrivateKeyFile.string(), "/k/priv");
    EXPECT_EQ(full.mSslCertificateFile.string(), "/t/cert");
    EXPECT_EQ(full.mSslKeyFile.string(), "/t/key");
    EXPECT_EQ(full.mSslTrustStoreFile.string(), "/t/trust");
    EXPECT_TRUE(full.mFallbackOkay);
    EXPECT_EQ(full.mTransport, static_cast<uint32_t>(SES_TRANSPORT_TLS));
    EXPECT_EQ(full.mEncoding, 2u);
    EXPECT_EQ(full.mXpathGetVarFn, no_var);
    EXPECT_EQ(full.mProtocols, 0x0003);
    EXPECT_EQ(full.mSessionRecord, record);
    EXPECT_TRUE(full.mDirectMode);
    EXPECT_TRUE(full.mPublicKeyExplicit && full.mPublicKeyValue);
    EXPECT_EQ(full.mCallhomeFd, 9);
    EXPECT_TRUE(full.mEngineOwned);

    const tesk::GenericSessionFactory bare = with_callhome(0);
    EXPECT_TRUE(bare.mPassword.isNull());
    EXPECT_TRUE(bare.mPublicKeyFile.empty());
    EXPECT_TRUE(bare.mPrivateKeyFile.empty());
    EXPECT_TRUE(bare.mSslCertificateFile.empty());
    EXPECT_TRUE(bare.mSslTrustStoreFile.empty());
    EXPECT_FALSE(bare.mFallbackOkay);
    EXPECT_FALSE(bare.mDirectMode);
    EXPECT_TRUE(bare.mPublicKeyExplicit);
    EXPECT_FALSE(bare.mPublicKeyValue);
    EXPECT_TRUE(bare.mEngineOwned);
    EXPECT_FALSE(bare.mInsecureOk);

    // The engine's "insecure-ok" setting goes into every factory its connect builds.
    set_insecure_ok(TRUE);
    EXPECT_TRUE(with_callhome(0).mInsecureOk);
    set_insecure_ok(FALSE);
    EXPECT_FALSE(with_callhome(0).mInsecureOk);
}

// A null user name is refused the way the factory refuses it (not a StatusFailure).
TEST(MgrSesFactory, NullUserName) {
    EXPECT_THROW(mgr_ses_session_factory(nullptr, nullptr, nullptr, nullptr, FALSE, nullptr, nullptr, nullptr,
                                         X("host"), 0, SES_TRANSPORT_SSH, 1, nullptr, nullptr, nullptr, 0,
                                         nullptr, FALSE, FALSE, -2),
                 std::invalid_argument);
}

}  // namespace
