// The known-hosts check against a real OpenSSH server: a first contact records the key
// (mode 0600, OpenSSH's line, logged with its fingerprint), the same key passes again without
// a change, and a changed key, or a key of another type for a recorded host, is refused
// naming host, port and fingerprint, with the file left as it was.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "mgr_known_hosts.h"
#include "qmxmod.h"
#include "support/sshd_peer.h"
#include "support/test_util.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::SshdPeer;
using tesk_test::TempDir;

// A libssh2 session whose handshake with the server on the port is done.
class Handshake {
public:
    explicit Handshake(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        session_ = libssh2_session_init();
        if (fd_ < 0 || session_ == nullptr ||
            ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
            return;
        }
        libssh2_session_set_timeout(session_, 10000);
        ok_ = libssh2_session_handshake(session_, fd_) == 0;
    }
    ~Handshake() {
        if (session_ != nullptr) {
            libssh2_session_disconnect(session_, "done");
            libssh2_session_free(session_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Handshake(const Handshake &) = delete;
    Handshake &operator=(const Handshake &) = delete;

    bool ok() const { return ok_; }
    LIBSSH2_SESSION *session() const { return session_; }

private:
    int fd_ = -1;
    LIBSSH2_SESSION *session_ = nullptr;
    bool ok_ = false;
};

// The first two words of a public key file: type and base64 key.
std::string key_words(const std::string &pub_path) {
    std::istringstream in(tesk_test::read_file(pub_path));
    std::string type;
    std::string key;
    in >> type >> key;
    return type + " " + key;
}

class KnownHostsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tesk_test::sshd_available()) {
            GTEST_SKIP() << "sshd or ssh-keygen not installed";
        }
        ASSERT_TRUE(tesk_test::make_ssh_key(dir_.file("client"), "ed25519"));
        work_ = dir_.file("work");
        ASSERT_EQ(::mkdir(work_.c_str(), 0700), 0);
        ASSERT_EQ(qmxmod_set_teskdir(work_.c_str()), NO_ERR);
        peer_ = std::make_unique<SshdPeer>(dir_, std::vector<std::string>{"/bin/cat"},
                                           std::vector<std::string>{dir_.file("client.pub")});
        ASSERT_TRUE(peer_->started());
        known_ = work_ + "/known_hosts";
        host_text_ = "[127.0.0.1]:" + std::to_string(peer_->port());
    }

    // One check of a fresh handshake; its status, the fingerprint and the log.
    status_t check(std::string *fingerprint, std::string *log) {
        Handshake hs(peer_->port());
        EXPECT_TRUE(hs.ok());
        if (!hs.ok()) {
            return ERR_OPERATION_FAILED;
        }
        LogCapture capture(LOG_DEBUG_INFO);
        char fpr[MGR_HOSTKEY_FPR_LEN];
        const status_t res = mgr_known_hosts_check(hs.session(), "127.0.0.1", peer_->port(), fpr);
        *fingerprint = fpr;
        *log = capture.text();
        return res;
    }

    TempDir dir_;
    std::string work_;
    std::string known_;
    std::string host_text_;
    std::unique_ptr<SshdPeer> peer_;
};

TEST_F(KnownHostsTest, FirstContactRecordsTheKeyPrivatelyAndTheSameKeyPassesAgain) {
    std::string fpr;
    std::string log;
    ASSERT_EQ(check(&fpr, &log), NO_ERR) << log;
    EXPECT_EQ(fpr, peer_->host_key_fingerprint());
    EXPECT_NE(
        log.find("new host key of 127.0.0.1 port " + std::to_string(peer_->port()) + ": ssh-ed25519 " + fpr),
        std::string::npos)
        << log;
    struct stat st {};
    ASSERT_EQ(::stat(known_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string recorded = tesk_test::read_file(known_);
    EXPECT_EQ(recorded, host_text_ + " " + key_words(peer_->host_key() + ".pub") + "\n");

    ASSERT_EQ(check(&fpr, &log), NO_ERR) << log;
    EXPECT_EQ(log.find("new host key"), std::string::npos) << log;
    EXPECT_EQ(tesk_test::read_file(known_), recorded);
}

TEST_F(KnownHostsTest, OtherLinesOfTheFileAreKeptWhenAKeyIsAdded) {
    // A comment, another host, a line libssh2 cannot read and a last line without its newline.
    ASSERT_TRUE(tesk_test::make_ssh_key(dir_.file("other"), "ecdsa"));
    const std::string before = "# kept\nexample.net " + key_words(dir_.file("other.pub")) +
                               "\nnot a known_hosts line at all\n[10.0.0.1]:830 " +
                               key_words(dir_.file("other.pub"));
    tesk_test::write_file(known_, before);
    std::string fpr;
    std::string log;
    ASSERT_EQ(check(&fpr, &log), NO_ERR) << log;
    EXPECT_EQ(tesk_test::read_file(known_),
              before + "\n" + host_text_ + " " + key_words(peer_->host_key() + ".pub") + "\n");
}

TEST_F(KnownHostsTest, AChangedOrOtherTypeKeyIsRefusedNamingHostPortAndFingerprint) {
    struct Case {
        const char *name;
        bool other_type;  // record a key of another type instead of restarting with a new key
    };
    const Case cases[] = {{"same type, new key", false}, {"recorded key of another type", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string fpr;
        std::string log;
        if (c.other_type) {
            ASSERT_TRUE(tesk_test::make_ssh_key(dir_.file("other"), "ecdsa"));
            tesk_test::write_file(known_, host_text_ + " " + key_words(dir_.file("other.pub")) + "\n");
        } else {
            ASSERT_EQ(check(&fpr, &log), NO_ERR) << log;
            ASSERT_TRUE(peer_->restart_with_new_host_key());
        }
        const std::string before = tesk_test::read_file(known_);
        EXPECT_EQ(check(&fpr, &log), ERR_SESSION_FAILED);
        EXPECT_EQ(fpr, peer_->host_key_fingerprint());
        EXPECT_NE(log.find("host key of 127.0.0.1 port " + std::to_string(peer_->port()) +
                           " changed: the server offers ssh-ed25519 " + fpr),
                  std::string::npos)
            << log;
        EXPECT_EQ(tesk_test::read_file(known_), before);
    }
}

}  // namespace
