// A Session's connects below the protocol, driven on blocks of the test's own against
// listeners on the loopback addresses: the NETCONF port and its fall-back (both made settable,
// so nothing listens on a privileged port), Call Home descriptors from 0 up, the plain connect
// BIO, the local-server link, the "tcp" header line and the voz-ovu greeting on the wire, the
// address family, and the Session members on a Session without a connection.

#include "api-session-connect.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "api-session.h"
#include "mgr/api_test_util.h"
#include "mgr/mgr_core_fixture.h"
#include "mgr/tcp_peer.h"
#include "mgr_conn_settings.h"
#include "mgr_startup.h"
#include "mgr_subsys.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "xml_util.h"

namespace {

using tesk_test::EnvGuard;
using tesk_test::LogCapture;
using tesk_test::TempDir;

// Greeting::SetUp installs this string as the connect magic, and the expected messages embed the
// same constant, so whole greetings can be compared byte for byte. Its single repeated letter
// needs no XML escaping.
const std::string kMagic(68, 'm');

// A session control block with its manager block, as the Session constructor makes them; the
// socket leaves the read set and is closed with the blocks.
struct Blocks {
    Blocks() {
        scb = ses_new_scb();
        mscb = mgr_new_scb();
        scb->mgrcb = mscb;
    }
    ~Blocks() {
        // A descriptor of -1 means that no connect took a socket. A test that wants to keep its
        // own descriptor sets fd to -1 before the blocks go out of scope, and must then take it
        // out of the read set itself.
        if (scb->fd >= 0) {
            mgr_io_remove_socket(scb->fd);
        }
        // The link is cleared before the manager block is freed, so ses_free_scb never sees a
        // pointer to freed memory.
        scb->mgrcb = nullptr;
        mgr_free_scb(mscb);
        ses_free_scb(scb);
    }
    // Both blocks are owned through raw pointers, so a copy would free them a second time.
    Blocks(const Blocks &) = delete;
    Blocks &operator=(const Blocks &) = delete;
    ses_scb_t *scb;
    mgr_scb_t *mscb;
};

// A host entry with one IPv4 address, as a host-name look-up gives it.
struct Host4 {
    // The entry points into the object itself: h_addr_list at list, and list[0] at addr. A Host4
    // must therefore stay alive during the connect, and a copied one would still point into the
    // original. The null list[1] ends the address list.
    explicit Host4(const char *dotted) {
        inet_pton(AF_INET, dotted, &addr);
        list[0] = reinterpret_cast<char *>(&addr);
        entry.h_addrtype = AF_INET;
        entry.h_length = sizeof addr;
        entry.h_addr_list = list;
    }
    in_addr addr{};
    char *list[2] = {nullptr, nullptr};
    hostent entry{};
};

// Returns the port at the far end, in host byte order, for either address family. An unconnected
// or closed descriptor gives 0, which matches no listener's port, so the comparison in the test
// fails instead of passing by chance.
uint16_t peer_port(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
        return 0;
    }
    return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                          : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

// Open and in non-blocking mode.
bool nonblocking(int fd) {
    // For a closed descriptor fcntl gives -1, which has every bit set. Without the test for a
    // negative value, such a descriptor would count as non-blocking.
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// One family's loopback target and how its connect is called.
struct Family {
    const char *name;
    int family;
    const char *target;
    const char *fallback_log;  // the line before the fall-back port is tried
};

// The two connectors report the same event differently: the IPv4 one logs a warning and the IPv6
// one an error. That is why the expected line start is part of the table.
const Family kFamilies[] = {
    {"IPv4", AF_INET, "127.0.0.1", "\nWarning: Attempt to connect on port "},
    {"IPv6", AF_INET6, "::1", "\nError: Attempt to connect on port "},
};

// The IPv4 connector wants a resolved host entry and the IPv6 one the address text; this hides the
// difference so that a test can loop over kFamilies. Port 0 asks for the configured NETCONF port
// and then its fall-back, and CONN_NO_CALLHOME means that a new socket is to be opened.
status_t connect_family(const Family &f, ses_scb_t *scb, uint16_t port, int32_t callhome_fd) {
    if (f.family == AF_INET) {
        Host4 host(f.target);
        return conn_tcp_connect(scb, &host.entry, port, callhome_fd);
    }
    return conn_tcp6_connect(scb, f.target, port, callhome_fd);
}

class Connect : public mgr_test::ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        have_ipv6_ = tcp_peer::have_ipv6_loopback();
    }
    void TearDown() override {
        // The ports are set without naming a session, so a changed pair would carry over into
        // later tests. Each test of this fixture therefore ends with the defaults put back.
        mgr_set_netconf_ports(MGR_DEF_NETCONF_PORT, MGR_DEF_NETCONF_FALLBACK_PORT);
        ManagerTest::TearDown();
    }
    // False (and a note) when the family cannot be tried on this machine.
    bool usable(const Family &f) {
        if (f.family == AF_INET6 && !have_ipv6_) {
            std::cout << "IPv6 not tried: no IPv6 loopback address on this machine\n";
            return false;
        }
        return true;
    }
    bool have_ipv6_ = false;
};

TEST_F(Connect, PortZeroFallsBackOnAFreshSocket) {
    for (const Family &f : kFamilies) {
        SCOPED_TRACE(f.name);
        if (!usable(f)) {
            continue;
        }
        // Both listeners are open at the same time, so they cannot share a port. Only then is the
        // second one stopped, which leaves a port number that is known to refuse and is not the
        // fall-back's.
        tcp_peer::Listener fallback(f.family);
        tcp_peer::Listener refused(f.family);
        ASSERT_TRUE(fallback.ok() && refused.ok());
        const uint16_t first = refused.port();
        refused.stop();
        ASSERT_EQ(mgr_set_netconf_ports(first, fallback.port()), NO_ERR);

        LogCapture log(LOG_DEBUG_DEBUG);
        Blocks b;
        ASSERT_EQ(connect_family(f, b.scb, 0, CONN_NO_CALLHOME), NO_ERR);
        EXPECT_EQ(peer_port(b.scb->fd), fallback.port());
        EXPECT_TRUE(nonblocking(b.scb->fd));
        EXPECT_TRUE(mgr_io_has_socket(b.scb->fd));
        // Two sockets are used here, one refused and one connected. A count of 1 shows that the
        // first was taken out of the read set when the second replaced it.
        EXPECT_EQ(mgr_io_socket_count(), 1u) << "the socket of the failed connect is left in the read set";
        EXPECT_EQ(fallback.pending(), 1);
        // With 40001 refusing and 40002 as the fall-back, the IPv4 line reads "Warning: Attempt to
        // connect on port 40001 failed, trying port 40002".
        EXPECT_TRUE(log.contains(std::string(f.fallback_log) + std::to_string(first) +
                                 " failed, trying port " + std::to_string(fallback.port())))
            << log.text();
        // 111 is the Linux errno for a refused connection, so the text checked here is tied to
        // that platform.
        EXPECT_TRUE(log.contains(", port " + std::to_string(first) + " failed (111:Connection refused)"))
            << log.text();
    }
}

// The real NETCONF port and its fall-back, as a device offers them. Binding 830 and 22 needs
// root (as in CI) and the ports free; otherwise the case says why it was not tried.
TEST_F(Connect, PortZeroReachesTheRealNetconfPortThenTheSshPort) {
    ASSERT_EQ(mgr_set_netconf_ports(MGR_DEF_NETCONF_PORT, MGR_DEF_NETCONF_FALLBACK_PORT), NO_ERR);
    {
        // The enclosing braces bound this listener's life: when they close, port 830 is free again
        // and refuses, which the second half of the test depends on.
        tcp_peer::Listener netconf(AF_INET, 830);
        if (!netconf.ok()) {
            GTEST_SKIP() << "port 830 of 127.0.0.1 cannot be bound here (not root, or in use)";
        }
        Blocks b;
        Host4 host("127.0.0.1");
        ASSERT_EQ(conn_tcp_connect(b.scb, &host.entry, 0, CONN_NO_CALLHOME), NO_ERR);
        EXPECT_EQ(peer_port(b.scb->fd), 830);
        EXPECT_EQ(netconf.pending(), 1);
    }
    // 830 now refuses: port 0 goes on to 22 after the warning.
    tcp_peer::Listener ssh(AF_INET, 22);
    // A skip here marks the whole test as skipped, but the checks on port 830 above have already
    // run and would still report a failure.
    if (!ssh.ok()) {
        GTEST_SKIP() << "port 22 of 127.0.0.1 cannot be bound here (not root, or a server holds it)";
    }
    LogCapture log(LOG_DEBUG_WARN);
    Blocks b;
    Host4 host("127.0.0.1");
    ASSERT_EQ(conn_tcp_connect(b.scb, &host.entry, 0, CONN_NO_CALLHOME), NO_ERR);
    EXPECT_EQ(peer_port(b.scb->fd), 22);
    EXPECT_EQ(ssh.pending(), 1);
    EXPECT_TRUE(log.contains("\nWarning: Attempt to connect on port 830 failed, trying port 22"))
        << log.text();
}

TEST_F(Connect, PortRules) {
    for (const Family &f : kFamilies) {
        SCOPED_TRACE(f.name);
        if (!usable(f)) {
            continue;
        }
        // All three stay open together, so their port numbers differ and a connection can be
        // traced to exactly one of them. The closed port below is also picked while they are open,
        // so it cannot be one of theirs.
        tcp_peer::Listener netconf(f.family);
        tcp_peer::Listener fallback(f.family);
        tcp_peer::Listener other(f.family);
        ASSERT_TRUE(netconf.ok() && fallback.ok() && other.ok());
        ASSERT_EQ(mgr_set_netconf_ports(netconf.port(), fallback.port()), NO_ERR);
        // A port of this family's loopback address that nothing listens on.
        tcp_peer::Listener gone(f.family);
        // The number has to be read before the listener stops, as the case table still needs it
        // afterwards.
        const uint16_t gone_port = gone.port();
        gone.stop();

        struct Case {
            const char *what;
            uint16_t port;
            status_t res;
            int netconf, fallback, other;  // connections each listener gets
        };
        // The last row separates the two kinds of request: port 0 may move on to the fall-back,
        // while an explicit port that refuses is a final failure, with 0 connections at each
        // listener.
        const Case cases[] = {
            {"port 0 with the NETCONF port answering", 0, NO_ERR, 1, 0, 0},
            {"a given port", other.port(), NO_ERR, 0, 0, 1},
            {"the NETCONF port given", netconf.port(), NO_ERR, 1, 0, 0},
            {"a given port without a server: no fall-back", gone_port, ERR_CONNECT_FAILED, 0, 0, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // Each row gets new blocks, and their destructor empties the read set again. The count
            // of 0 expected after a failed connect relies on this.
            Blocks b;
            EXPECT_EQ(connect_family(f, b.scb, c.port, CONN_NO_CALLHOME), c.res);
            // The netconf column reads 1, 0, 1, 0 over the rows, so these checks need pending() to
            // count only the connections that came since the last call.
            EXPECT_EQ(netconf.pending(), c.netconf);
            EXPECT_EQ(fallback.pending(), c.fallback);
            EXPECT_EQ(other.pending(), c.other);
            if (c.res == NO_ERR) {
                EXPECT_TRUE(mgr_io_has_socket(b.scb->fd));
                EXPECT_TRUE(nonblocking(b.scb->fd));
            } else {
                EXPECT_EQ(b.scb->fd, -1);
                EXPECT_EQ(mgr_io_socket_count(), 0u);
            }
        }

        // Neither port answers.
        netconf.stop();
        fallback.stop();
        LogCapture log(LOG_DEBUG_DEBUG);
        Blocks b;
        // With both listeners stopped, port 0 runs through the configured port and the fall-back.
        // The failure is reported once to the caller, while the log must hold a refused line for
        // each of the two ports.
        EXPECT_EQ(connect_family(f, b.scb, 0, CONN_NO_CALLHOME), ERR_CONNECT_FAILED);
        EXPECT_EQ(b.scb->fd, -1);
        EXPECT_EQ(mgr_io_socket_count(), 0u);
        for (uint16_t port : {mgr_get_netconf_port(), mgr_get_netconf_fallback_port()}) {
            EXPECT_TRUE(log.contains(", port " + std::to_string(port) + " failed (111:Connection refused)"))
                << log.text();
        }
    }
}

// A Call Home socket (any descriptor from 0 up) is the connection: nothing is opened or
// connected.
TEST_F(Connect, CallHomeDescriptorsAreAdopted) {
    tcp_peer::Listener server;
    ASSERT_TRUE(server.ok());
    // The same listener serves as NETCONF port and as fall-back, so a connector that wrongly
    // opened its own connection would reach it either way and show up in pending().
    ASSERT_EQ(mgr_set_netconf_ports(server.port(), server.port()), NO_ERR);
    // The test puts a socket on descriptor 0, so standard input is kept under another number and
    // put back at the end.
    const int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    // Descriptor 0 is forced in the first turn because it is a valid Call Home socket; a check
    // such as "greater than 0" in a connector would wrongly take it for no descriptor.
    for (bool at_zero : {true, false}) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        int want = ends[0];
        if (at_zero) {
            // After dup2 the socket is open under two numbers. Closing the old one leaves
            // descriptor 0 as the only one for this end of the pair.
            ASSERT_EQ(dup2(ends[0], 0), 0);
            close(ends[0]);
            want = 0;
        }
        // The socket must start out in blocking mode, or the later check for non-blocking mode
        // would not prove that the connector switched it.
        ASSERT_FALSE(nonblocking(want));
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE("descriptor " + std::to_string(want) + ", connect " + std::to_string(step));
            Blocks b;
            // One step for each connector. The IPv6 step passes a name that cannot be resolved, so
            // its success shows that an adopted descriptor needs no look-up of the target.
            const status_t res = step == 0   ? connect_family(kFamilies[0], b.scb, 0, want)
                                 : step == 1 ? conn_tcp6_connect(b.scb, "no-such-host.invalid", 0, want)
                                             : conn_local_connect(b.scb, CONN_LOCAL_NETCONF, want, 0);
            EXPECT_EQ(res, NO_ERR);
            EXPECT_EQ(b.scb->fd, want);
            EXPECT_TRUE(mgr_io_has_socket(want));
            EXPECT_TRUE(nonblocking(want));
            // Only the local connector marks the session as a shell, and it does so for an adopted
            // descriptor too.
            EXPECT_EQ(b.scb->shell, step == 2);
            EXPECT_EQ(server.pending(), 0);
            b.scb->fd = -1;  // the next step adopts it again, in blocking mode
            // With fd at -1 the destructor of Blocks skips the read set, so the descriptor is
            // taken out by hand. The mode belongs to the open socket and not to the blocks, so it
            // would also last into the next step unless cleared.
            mgr_io_remove_socket(want);
            fcntl(want, F_SETFL, fcntl(want, F_GETFL, 0) & ~O_NONBLOCK);
        }
        close(want);
        close(ends[1]);
    }
    ASSERT_EQ(dup2(saved_stdin, 0), 0);
    close(saved_stdin);
}

// While a Session constructor connects without the API lock, the connectors leave the socket
// out of the read set (the constructor adds it once the transport is ready): a connect, a
// failed one, and an adopted descriptor.
TEST_F(Connect, ADeferredReadSetIsLeftAlone) {
    tcp_peer::Listener server;
    ASSERT_TRUE(server.ok());
    uint16_t dead = 0;
    {
        // The listener lives only inside these braces; once it is gone, its port number is one
        // that refuses.
        tcp_peer::Listener gone;
        dead = gone.port();
    }
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    struct Case {
        const char *what;
        std::function<status_t(ses_scb_t *)> connect;
        status_t res;
    };
    const Case cases[] = {
        {"connect",
         [&](ses_scb_t *scb) { return connect_family(kFamilies[0], scb, server.port(), CONN_NO_CALLHOME); },
         NO_ERR},
        {"refused", [&](ses_scb_t *scb) { return connect_family(kFamilies[0], scb, dead, CONN_NO_CALLHOME); },
         ERR_CONNECT_FAILED},
        {"adopted", [&](ses_scb_t *scb) { return conn_local_connect(scb, CONN_LOCAL_NETCONF, ends[0], 0); },
         NO_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Blocks b;
        // The flag has to be set before the connect, because it is the connector that decides
        // whether to add the socket to the read set.
        b.mscb->read_set_deferred = TRUE;
        EXPECT_EQ(c.connect(b.scb), c.res);
        // The descriptor is open exactly when the connect succeeded: the refused row must leave -1
        // and the two others a descriptor.
        EXPECT_EQ(b.scb->fd >= 0, c.res == NO_ERR);
        EXPECT_EQ(mgr_io_socket_count(), 0u);
        // Without this reset the blocks would close the test's end of the pair, and the close
        // after the loop would then act on a number that is no longer its own.
        if (b.scb->fd == ends[0]) {
            b.scb->fd = -1;  // the test's own end
        }
    }
    close(ends[0]);
    close(ends[1]);
}

TEST_F(Connect, RawConnectBio) {
    tcp_peer::Listener server4;
    ASSERT_TRUE(server4.ok());
    struct Case {
        const char *target;
        bool listening;
        status_t res;
        const char *log;  // a line the attempt logs
    };
    const std::string port4 = std::to_string(server4.port());
    // A vector and not an array, because the IPv6 row is added further down only where the machine
    // has an IPv6 loopback address.
    std::vector<Case> cases = {
        {"127.0.0.1", true, NO_ERR, ""},
        {"127.0.0.1", false, ERR_CONNECT_FAILED, "raw connect BIO_do_connect (127.0.0.1:"},
        // A name that does not resolve still gets its attempt, in the IPv4 form.
        {"no-such-host.invalid", true, ERR_CONNECT_FAILED,
         "raw connect BIO_do_connect (no-such-host.invalid:"},
    };
    tcp_peer::Listener server6(AF_INET6);
    if (have_ipv6_) {
        cases.push_back({"::1", true, NO_ERR, ""});
    } else {
        std::cout << "IPv6 not tried: no IPv6 loopback address on this machine\n";
    }
    const uint16_t closed = tcp_peer::closed_port();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        const bool v6 = std::string(c.target) == "::1";
        // A row that is not listening gets the closed port whatever its family; the others get the
        // listener of their own family.
        const uint16_t port = !c.listening ? closed : v6 ? server6.port() : server4.port();
        LogCapture log(LOG_DEBUG_ERROR);
        Blocks b;
        EXPECT_EQ(conn_raw_tcp_connect(b.scb, b.mscb, c.target, port, QMX_PROTO_NETCONF10), c.res);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        if (c.res == NO_ERR) {
            // The BIO and the descriptor go together: a success leaves both in the blocks, a
            // failure leaves neither, so no half-made connection stays behind.
            EXPECT_NE(b.mscb->ssl_bio, nullptr);
            EXPECT_EQ(peer_port(b.scb->fd), port);
            EXPECT_TRUE(mgr_io_has_socket(b.scb->fd));
            EXPECT_EQ(b.scb->protocol, QMX_PROTO_NETCONF10);
            EXPECT_EQ((v6 ? server6 : server4).pending(), 1);
        } else {
            EXPECT_EQ(b.mscb->ssl_bio, nullptr);
            EXPECT_EQ(b.scb->fd, -1);
        }
    }

    LogCapture log(LOG_DEBUG_ERROR);
    Blocks b;
    // A missing manager block gives ERR_CONNECT_FAILED, although the server at this address is
    // listening.
    EXPECT_EQ(conn_raw_tcp_connect(b.scb, nullptr, "127.0.0.1", server4.port(), QMX_PROTO_NETCONF10),
              ERR_CONNECT_FAILED);
    EXPECT_TRUE(log.contains("\nError: mscb returns NULL"));
    // An unusable protocol has its own status, ERR_INVALID_VALUE, and again neither the BIO nor a
    // descriptor may remain in the blocks.
    EXPECT_EQ(conn_raw_tcp_connect(b.scb, b.mscb, "127.0.0.1", server4.port(), QMX_PROTO_NONE),
              ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("\nError: ses_set_protocol failed (invalid value)")) << log.text();
    EXPECT_EQ(b.mscb->ssl_bio, nullptr);
    EXPECT_EQ(b.scb->fd, -1);
    // The count is not checked: whether the rejected calls got as far as the server is left open
    // here.
    server4.pending();
}

TEST_F(Connect, AddressFamilies) {
    struct Case {
        const char *address;
        status_t res;
        int32_t family;
        std::string log;
    };
    std::vector<Case> cases = {
        {"127.0.0.1", NO_ERR, AF_INET,
         "\nis an ipv4 address '127.0.0.1'\nai_addr hostname ->  127.0.0.1\n\nai_flags -> "},
        {"10.20.30.40", NO_ERR, AF_INET, "\nai_addr hostname ->  10.20.30.40\n"},
        {"::1", NO_ERR, AF_INET6, "\nis an ipv6 address '::1'\nai_flags -> "},
        {"fe80::1", NO_ERR, AF_INET6, "\nis an ipv6 address 'fe80::1'"},
        {"no-such-host.invalid", ERR_UNKNOWN_HOST, -1,
         "\nError: getaddrinfo failed for address 'no-such-host.invalid' ("},
        {"1.2.3.4.5.6", ERR_UNKNOWN_HOST, -1, "\nError: getaddrinfo failed for address '1.2.3.4.5.6' ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        LogCapture log(LOG_DEBUG_DEBUG2);
        // The start value is the one that the failing rows expect, so they show that a failed
        // look-up leaves the caller's variable untouched.
        int32_t family = -1;
        EXPECT_EQ(tesk::Session::resolveAddressFamily(c.address, &family), c.res);
        EXPECT_EQ(family, c.family);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
    Blocks b;
    // The IPv6 connector passes on the look-up's own status, not ERR_CONNECT_FAILED, so a caller
    // can tell an unknown host from one that refuses.
    EXPECT_EQ(conn_tcp6_connect(b.scb, "no-such-host.invalid", 0, CONN_NO_CALLHOME), ERR_UNKNOWN_HOST);
    EXPECT_EQ(b.scb->fd, -1);
}

// The greetings as they leave the session: one message each, byte for byte.
class Greeting : public Connect {
protected:
    void SetUp() override {
        Connect::SetUp();
        ASSERT_EQ(mgr_set_connect_magic(kMagic.c_str()), NO_ERR);
    }
    void TearDown() override {
        // The magic is set for the whole process, so it is cleared before the base class takes the
        // manager down.
        mgr_set_connect_magic(nullptr);
        Connect::TearDown();
    }
    // What the session sends once its queued output went.
    std::string sent(mgr_test::PairSession &ses) {
        // Output waits in the session's queue until it is written here; only then can it be read
        // at the peer's end. Reading takes the bytes away, so a second call returns just what was
        // sent in between.
        mgr_io_write_ready();
        return mgr_test::drain(ses.peer());
    }
};

TEST_F(Greeting, TcpHeaderLine) {
    TempDir home;
    // A user name or home folder that could end the line or add a field is refused before a
    // byte goes out; a home folder is never silently replaced.
    struct Case {
        const char *user;
        const char *home_leaf;  // "" for the plain home folder
        status_t res;
        std::string line;  // "<HOME>" stands for the home folder
    };
    // The refused rows hold the characters that give the line its structure (semicolon and both
    // brackets) and control characters, including 0x7f. Spaces, an apostrophe and UTF-8 letters
    // pass unchanged, and a missing user becomes "none".
    const Case cases[] = {
        {"admin", "", NO_ERR, "[admin;10.0.0.0/10000;tcp;0;0;;<HOME>;;]\n"},
        {nullptr, "", NO_ERR, "[none;10.0.0.0/10000;tcp;0;0;;<HOME>;;]\n"},
        {"j\xc3\xb6rg o'neil", "sp ace", NO_ERR, "[j\xc3\xb6rg o'neil;10.0.0.0/10000;tcp;0;0;;<HOME>;;]\n"},
        {"ad;min", "", ERR_INVALID_VALUE, ""},
        {"admin]\n[root", "", ERR_INVALID_VALUE, ""},
        {"a[b", "", ERR_INVALID_VALUE, ""},
        {"ad\tmin", "", ERR_INVALID_VALUE, ""},
        {"admin\x7f", "", ERR_INVALID_VALUE, ""},
        {"ad\x1bmin", "", ERR_INVALID_VALUE, ""},
        {"admin\r", "", ERR_INVALID_VALUE, ""},
        {"admin", "x;y", ERR_INVALID_VALUE, ""},
        {"admin", "x]y", ERR_INVALID_VALUE, ""},
        {"admin", "x[y", ERR_INVALID_VALUE, ""},
        {"admin", "x\ty", ERR_INVALID_VALUE, ""},
        {"admin", "x\ny", ERR_INVALID_VALUE, ""},
        {"admin", "x\x7fy", ERR_INVALID_VALUE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user ? c.user : "(no user)") + " / " + c.home_leaf);
        std::string dir = home.str();
        if (*c.home_leaf != '\0') {
            dir += std::string("/") + c.home_leaf;
            std::filesystem::create_directory(dir);
        }
        ASSERT_EQ(qmxmod_set_home(dir.c_str()), NO_ERR);
        mgr_test::PairSession ses(20, true, false);
        EXPECT_EQ(conn_tcp_header_line(ses.scb(), c.user), c.res);
        std::string want = c.line;
        // A refused row has an empty line without the placeholder, so nothing is replaced and the
        // check below demands that not one byte was sent. In the other rows the six characters of
        // "<HOME>" give way to the folder of that row.
        if (const size_t at = want.find("<HOME>"); at != std::string::npos) {
            want.replace(at, 6, dir);
        }
        EXPECT_EQ(sent(ses), want);
    }
}

TEST_F(Greeting, VozOvuGreeting) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qmx-connect "
        "xmlns=\"urn:teskworks:params:xml:ns:yang:tesk-qmx\" version=\"1\" ";
    struct Case {
        const char *user;
        uint16_t port;
        std::string want;
    };
    // The rows cover a missing user, which becomes "none", both ends of the port range (0 and
    // 65535), and a quote in the name. The quote is sent as &quot;, so it cannot end the
    // attribute. Each message closes with the NETCONF 1.0 end marker.
    const Case cases[] = {
        {"admin", 0,
         head + "user=\"admin\" address=\"0.0.0.0\" magic=\"" + kMagic +
             "\" protocol=\"netconf\" transport=\"netconf-voz-ovu\" port=\"0\" />\n]]>]]>"},
        {nullptr, 830,
         head + "user=\"none\" address=\"0.0.0.0\" magic=\"" + kMagic +
             "\" protocol=\"netconf\" transport=\"netconf-voz-ovu\" port=\"830\" />\n]]>]]>"},
        {"op\"er", 65535,
         head + "user=\"op&quot;er\" address=\"0.0.0.0\" magic=\"" + kMagic +
             "\" protocol=\"netconf\" transport=\"netconf-voz-ovu\" port=\"65535\" />\n]]>]]>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user != nullptr ? c.user : "(no user)");
        mgr_test::PairSession ses(21, true, false);
        EXPECT_EQ(conn_voz_ovu_setup(ses.scb(), c.user, c.port), NO_ERR);
        EXPECT_EQ(sent(ses), c.want);
    }
    // A control character in the user name: refused, nothing written.
    for (const char *user : {"ad\nmin", "ad\tmin", "admin\x7f", "\x01"}) {
        SCOPED_TRACE(user);
        mgr_test::PairSession ses(21, true, false);
        EXPECT_EQ(conn_voz_ovu_setup(ses.scb(), user, 830), ERR_INVALID_VALUE);
        EXPECT_EQ(sent(ses), "");
    }
    // Without its buffer the greeting is missing: the caller learns it (3), the server gets
    // only an empty message.
    mgr_test::PairSession ses(21, true, false);
    // Armed only after the session exists, so that the first allocation to fail is one made by the
    // greeting and not by the set-up. The count is read before the injection is switched off, and
    // 1 shows that the failure really took place.
    qmx_mem_fail_nth(1);
    const status_t res = conn_voz_ovu_setup(ses.scb(), "admin", 830);
    const uint32_t refused = qmx_mem_get_injected_count();
    qmx_mem_fail_off();
    EXPECT_EQ(refused, 1u);
    EXPECT_EQ(res, ERR_INT_MALLOC_FAILED);
    // The check looks for the missing element instead of an empty string, because the end marker
    // of the empty message may still arrive.
    EXPECT_EQ(sent(ses).find("qmx-connect"), std::string::npos);
}

// The members on a live Session act on its blocks; once it is closed they refuse.
TEST_F(Greeting, SessionMembersUseTheSessionsBlocks) {
    mgr_test::PairSession ses(22, true, false);
    const tesk::Session session = tesk::Session::lookup(22);
    ASSERT_EQ(session.scb(), ses.scb());

    session._tcpHeaderLine(nullptr);
    // Only the start of the line is compared, since the home folder that follows depends on the
    // environment.
    EXPECT_EQ(sent(ses).rfind("[none;10.0.0.0/10000;tcp;0;0;;", 0), 0u);
    session._teskworksTcpSetup("admin", 830);
    EXPECT_EQ(sent(ses),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qmx-connect "
              "xmlns=\"urn:teskworks:params:xml:ns:yang:tesk-qmx\" version=\"1\" user=\"admin\" "
              "address=\"0.0.0.0\" magic=\"" +
                  kMagic + "\" protocol=\"netconf\" transport=\"netconf-voz-ovu\" port=\"830\" />\n]]>]]>");
    // The greeting members return no status, so a refusal reaches the caller as an exception;
    // failure_of turns it into a pair of status and message.
    const auto refused = api_test::failure_of([&] { session._tcpHeaderLine("ad;min"); });
    EXPECT_EQ(refused.first, ERR_INVALID_VALUE);
    EXPECT_EQ(sent(ses), "");

    // A Call Home descriptor through the members: the session's block takes it.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // The connect overwrites the block's descriptor, so the session's own socket is set aside
    // first and put back afterwards, both in the block and in the read set. Otherwise the session
    // would end holding a descriptor that the test has already closed.
    const int old_fd = ses.scb()->fd;
    mgr_io_remove_socket(old_fd);
    EXPECT_EQ(session._localConnectUser(ends[0]), NO_ERR);
    EXPECT_EQ(ses.scb()->fd, ends[0]);
    EXPECT_TRUE(ses.scb()->shell);
    EXPECT_TRUE(mgr_io_has_socket(ends[0]));
    mgr_io_remove_socket(ends[0]);
    ses.scb()->fd = old_fd;
    mgr_io_add_socket(old_fd);
    close(ends[0]);
    close(ends[1]);

    session._markClosed();
    LogCapture log(LOG_DEBUG_INFO);
    Host4 host("127.0.0.1");
    // On a closed session _tcpConnect answers ERR_RESOURCE_DENIED while the other connects give
    // ERR_OPERATION_FAILED; callers that compare the status depend on this difference.
    EXPECT_EQ(session._tcpConnect(&host.entry, 0, CONN_NO_CALLHOME), ERR_RESOURCE_DENIED);
    EXPECT_EQ(session._tcp6Connect("::1", 0, CONN_NO_CALLHOME), ERR_OPERATION_FAILED);
    EXPECT_EQ(session._localConnectQmx(CONN_NO_CALLHOME, 0), ERR_OPERATION_FAILED);
    EXPECT_TRUE(log.contains("\napi-session: scb is NULL")) << log.text();
    EXPECT_EQ(api_test::failure_of([&] { session._teskworksTcpSetup("admin", 0); }).first,
              ERR_OPERATION_FAILED);
}

// The local-server link: the connector's socket becomes the session's, which speaks zo-vizid.
TEST_F(Greeting, LocalServerVariants) {
    TempDir dir;
    ASSERT_EQ(mgr_set_subsys_info_dir(dir.str().c_str()), NO_ERR);
    tcp_peer::Listener server;
    ASSERT_TRUE(server.ok());
    tesk_test::write_file(dir.file("halden-pro-subsys-info.txt"),
                          "127.0.0.1:" + std::to_string(server.port()));
    chmod(dir.file("halden-pro-subsys-info.txt").c_str(), 0600);
    // The environment names erin and the session block below names frank, so each greeting shows
    // where its user came from: CONN_LOCAL_NETCONF takes the environment's, the two other kinds
    // the block's.
    EnvGuard user("USER", "erin");
    EnvGuard conn("SSH_CONNECTION", nullptr);
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qmx-connect "
        "xmlns=\"urn:teskworks:params:xml:ns:yang:tesk-qmx\" version=\"1\" ";
    const std::string tail = "\" magic=\"" + kMagic;
    struct Case {
        conn_local_t kind;
        std::string want;
    };
    const Case cases[] = {
        {CONN_LOCAL_NETCONF, head + "user=\"erin\" address=\"127.0.0.1" + tail +
                                 "\" transport=\"netconf-cli\" protocol=\"cli\" />\n]]>]]>"},
        {CONN_LOCAL_USER, head + "user=\"frank\" address=\"127.0.0.1" + tail +
                              "\" transport=\"netconf-cli\" protocol=\"cli\" />\n]]>]]>"},
        {CONN_LOCAL_QMX, head + "user=\"frank\" address=\"127.0.0.1" + tail +
                             "\" protocol=\"netconf\" transport=\"netconf-voz-ovu\" port=\"" +
                             std::to_string(server.port()) + "\" />\n]]>]]>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        Blocks b;
        b.scb->username = xml_strdup(tesk_test::X("frank"));
        b.scb->peeraddr = xml_strdup(tesk_test::X("127.0.0.1"));
        // The port is passed for every kind, but only the CONN_LOCAL_QMX greeting carries it; the
        // two others go out as protocol "cli" without a port.
        ASSERT_EQ(conn_local_connect(b.scb, c.kind, CONN_NO_CALLHOME, server.port()), NO_ERR);
        EXPECT_TRUE(b.scb->shell);
        EXPECT_TRUE(mgr_io_has_socket(b.scb->fd));
        EXPECT_TRUE(nonblocking(b.scb->fd));
        // Reading on the server's side up to the end marker proves two things at once: the
        // session's socket leads to this listener, and the greeting is complete when the connect
        // returns.
        EXPECT_EQ(tcp_peer::read_until(server.accept_one(), "]]>]]>"), c.want);
    }
    // A connector failure is the connect's, and no socket is taken.
    std::filesystem::remove(dir.file("halden-pro-subsys-info.txt"));
    Blocks b;
    EXPECT_EQ(conn_local_connect(b.scb, CONN_LOCAL_NETCONF, CONN_NO_CALLHOME, 0),
              ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(b.scb->fd, -1);
    EXPECT_FALSE(b.scb->shell);
    // The setting outlives the test's temporary folder, so it is reset before that folder goes
    // away.
    mgr_set_subsys_info_dir(nullptr);
}

// A Session without a connection: the connects answer their status, the greetings throw.
TEST_F(Connect, SessionWithoutConnection) {
    const tesk::Session none;
    Host4 host("127.0.0.1");
    struct Case {
        const char *what;
        std::function<status_t()> call;
        status_t res;
        const char *log;
    };
    // The members differ in what they report: _tcpConnect has its own status and log line, the
    // five others share ERR_OPERATION_FAILED and "failed to get SCB". The count after each call
    // shows that nothing entered the read set.
    const Case cases[] = {
        {"_tcpConnect", [&] { return none._tcpConnect(&host.entry, 0, CONN_NO_CALLHOME); },
         ERR_RESOURCE_DENIED, "\napi-session: scb is NULL"},
        {"_tcp6Connect", [&] { return none._tcp6Connect("::1", 0, CONN_NO_CALLHOME); }, ERR_OPERATION_FAILED,
         "\nError: failed to get SCB"},
        {"_rawTcpConnect", [&] { return none._rawTcpConnect("127.0.0.1", 80, QMX_PROTO_RESTCONF); },
         ERR_OPERATION_FAILED, "\nError: failed to get SCB"},
        {"_localConnect", [&] { return none._localConnect(CONN_NO_CALLHOME); }, ERR_OPERATION_FAILED,
         "\nError: failed to get SCB"},
        {"_localConnectUser", [&] { return none._localConnectUser(3); }, ERR_OPERATION_FAILED,
         "\nError: failed to get SCB"},
        {"_localConnectQmx", [&] { return none._localConnectQmx(CONN_NO_CALLHOME, 2023); },
         ERR_OPERATION_FAILED, "\nError: failed to get SCB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(c.call(), c.res);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        EXPECT_EQ(mgr_io_socket_count(), 0u);
    }
    const auto header = api_test::failure_of([&] { none._tcpHeaderLine("admin"); });
    EXPECT_EQ(header.first, ERR_OPERATION_FAILED);
    // A reverse search limited to position 0 tests whether the message starts with this text;
    // whatever follows it is left open.
    EXPECT_EQ(header.second.rfind("this->scb() returned NULL", 0), 0u) << header.second;
    const auto setup = api_test::failure_of([&] { none._teskworksTcpSetup("admin", 0); });
    EXPECT_EQ(setup.first, ERR_OPERATION_FAILED);
    EXPECT_EQ(setup.second.rfind("this->scb() returned NULL", 0), 0u) << setup.second;

    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    EXPECT_FALSE(nonblocking(ends[0]));
    EXPECT_EQ(tesk::Session::setNonBlocking(ends[0]), 0);
    EXPECT_TRUE(nonblocking(ends[0]));
    close(ends[0]);
    close(ends[1]);
    // The descriptor was closed just above and nothing has been opened since, so its number is
    // invalid and the call must report -1.
    EXPECT_EQ(tesk::Session::setNonBlocking(ends[0]), -1);
}

}  // namespace
