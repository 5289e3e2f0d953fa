// The connector to the local server: the information file that names its host and port (and
// is believed only when private), the server map, the environment, the TCP connect, the two
// greetings on the wire, the trace file and the connection settings.

#include "mgr_subsys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "mgr/tcp_peer.h"
#include "mgr_conn_settings.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "xml_util.h"

namespace {

using tesk_test::AllocBalance;
using tesk_test::EnvGuard;
using tesk_test::LogCapture;
using tesk_test::TempDir;

// The text must be 68 characters long, 64 digits and 4 letters here, because mgr_set_connect_magic
// refuses other lengths, as the ConnSettings test below shows. SetUp installs it, so the expected
// greetings can be written out byte for byte.
const std::string kMagic = "0123456789012345678901234567890123456789012345678901234567890123abcd";
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Shared start of both greeting forms. It ends in a space because the builders below append the
// first attribute directly after it.
const std::string kOpen = "<qmx-connect xmlns=\"urn:teskworks:params:xml:ns:yang:tesk-qmx\" version=\"1\" ";

// Expected bytes of the greeting for the command line form, which carries no port. The user and
// address go in as they are, so a caller that tests escaping must pass them already escaped. The
// closing mark is the NETCONF end-of-message delimiter, which the tests also use to know when to
// stop reading.
std::string cli_greeting(const std::string &user, const std::string &address) {
    return kDecl + kOpen + "user=\"" + user + "\" address=\"" + address + "\" magic=\"" + kMagic +
           "\" transport=\"netconf-cli\" protocol=\"cli\" />\n]]>]]>";
}

// Besides the added port, this form puts protocol before transport, the reverse of the form above.
// The comparisons are on bytes rather than parsed XML, so the attribute order matters.
std::string qmx_greeting(const std::string &user, const std::string &address, const std::string &port) {
    return kDecl + kOpen + "user=\"" + user + "\" address=\"" + address + "\" magic=\"" + kMagic +
           "\" protocol=\"netconf\" transport=\"netconf-voz-ovu\" port=\"" + port + "\" />\n]]>]]>";
}

// A counted copy, as the record owns its texts.
char *counted_copy(const std::string &text) {
    // A std::string's own buffer or a literal would not do here, since free_subsys_cb later
    // releases what the record holds. The copy therefore comes from the same allocator family as
    // the record's other texts.
    return to_char(xml_strdup(tesk_test::X(text.c_str())));
}

// With an SRID the name gains a middle part: srv-a gives halden-pro-subsys-info.srv-a.txt, while
// the empty default gives the plain name.
std::string info_name(const std::string &srid = "") {
    return srid.empty() ? "halden-pro-subsys-info.txt" : "halden-pro-subsys-info." + srid + ".txt";
}

// The information folder is a private temporary one and the magic a known text for each test.
class Subsys : public ::testing::Test {
protected:
    // Both settings outlive a single test, so they are set before each one and undone in TearDown.
    // An ASSERT here stops the test body from running against the real information folder.
    void SetUp() override {
        ASSERT_EQ(mgr_set_subsys_info_dir(dir_.str().c_str()), NO_ERR);
        ASSERT_EQ(mgr_set_connect_magic(kMagic.c_str()), NO_ERR);
    }
    // Null brings back the built-in folder and magic. ConnSettings runs without this fixture and
    // expects those built-in values, so leaving this out would make its result depend on the test
    // order.
    void TearDown() override {
        mgr_set_subsys_info_dir(nullptr);
        mgr_set_connect_magic(nullptr);
    }
    // Writes a file of the folder with the given mode; its path.
    std::string put(const std::string &name, const std::string &text, mode_t mode = 0600) {
        const std::string path = dir_.file(name);
        tesk_test::write_file(path, text);
        chmod(path.c_str(), mode);
        return path;
    }
    // Uses the default mode 0600, since a file that others can write is refused before its line
    // counts for anything.
    std::string put_info(const std::string &text, const std::string &srid = "") {
        return put(info_name(srid), text);
    }

    // Members are destroyed in reverse order, so the environment is restored first and the folder
    // goes last. By then TearDown has already pointed the information folder away from it.
    TempDir dir_;
    EnvGuard user_{"USER", "alice"};
    EnvGuard conn_{"SSH_CONNECTION", nullptr};
};

TEST_F(Subsys, InfoFileNamesTheServerAndTheGreetingTheClient) {
    struct Case {
        const char *ssh_connection;
        std::string address;
    };
    const Case cases[] = {
        {nullptr, "127.0.0.1"},
        {"10.1.2.3 5555 10.9.9.9 22", "10.1.2.3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ssh_connection ? c.ssh_connection : "(unset)");
        // Overrides the fixture's unset SSH_CONNECTION for this one pass of the loop.
        EnvGuard conn("SSH_CONNECTION", c.ssh_connection);
        tcp_peer::Listener server;
        ASSERT_TRUE(server.ok());
        put_info("127.0.0.1:" + std::to_string(server.port()) + "\n");
        AllocBalance balance;
        int sock = -7;
        ASSERT_EQ(connect_local_netconf(&sock), NO_ERR);
        ASSERT_GE(sock, 0);
        // No second thread is needed. The kernel completes the connection into the listener's
        // queue and holds the greeting's bytes, so connecting first and accepting afterwards does
        // not deadlock.
        const int peer = server.accept_one();
        EXPECT_EQ(tcp_peer::read_until(peer, "]]>]]>"), cli_greeting("alice", c.address));
        close(sock);
    }
}

// The user argument wins over the fixture's USER, alice. The information line here also has no
// line end, and names its host by name rather than by address.
TEST_F(Subsys, CliConnectNamesTheGivenUser) {
    tcp_peer::Listener server;
    ASSERT_TRUE(server.ok());
    put_info("localhost:" + std::to_string(server.port()));
    int sock = -1;
    ASSERT_EQ(connect_local_cli(&sock, "dave"), NO_ERR);
    EXPECT_EQ(tcp_peer::read_until(server.accept_one(), "]]>]]>"), cli_greeting("dave", "127.0.0.1"));
    close(sock);
}

// Each bad line has to fail with its own status, hand out -1 and leave the listener untouched.
// Most rows use the listener's real port, so a parser that was too lenient would connect and be
// noticed.
TEST_F(Subsys, BadInfoFileLinesConnectNowhere) {
    tcp_peer::Listener server;
    ASSERT_TRUE(server.ok());
    const std::string port = std::to_string(server.port());
    struct Case {
        std::optional<std::string> text;  // none: no file
        status_t res;
    };
    // Port 65535 is refused as well as 0, although a TCP port can hold it. A host of 64 characters
    // gets the overflow status rather than the invalid one, and the last two rows are well formed
    // but fail later, in the name lookup and in the connect.
    const Case cases[] = {
        {std::nullopt, ERR_OPERATION_NOT_SUPPORTED},
        {"", ERR_SYS_CANNOT_READ_FILE},
        {"127.0.0.1:0\n", ERR_INVALID_VALUE},
        {"127.0.0.1:65535\n", ERR_INVALID_VALUE},
        {"127.0.0.1:123456\n", ERR_INVALID_VALUE},
        {"127.0.0.1:8x0\n", ERR_INVALID_VALUE},
        {"127.0.0.1:\n", ERR_INVALID_VALUE},
        {"127.0.0.1-" + port + "\n", ERR_INVALID_VALUE},
        {"h:" + port + "\n", ERR_INVALID_VALUE},
        {"localhost:" + port + std::string(600, ' ') + "\n", ERR_INVALID_VALUE},
        {std::string(64, 'a') + ":" + port + "\n", ERR_SYS_BUFFER_OVERFLOW_ERROR},
        {"no-such-host.invalid:" + port + "\n", ERR_UNKNOWN_HOST},
        {"127.0.0.1:" + std::to_string(tcp_peer::closed_port()) + "\n", ERR_CONNECT_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? "'" + *c.text + "'" : "no file");
        // Without this, the row that has no file would find the one left by an earlier test step,
        // and a refused line could be confused with an old one.
        std::filesystem::remove(dir_.file(info_name()));
        if (c.text) {
            put_info(*c.text);
        }
        AllocBalance balance;
        // Starts at a value that is neither a descriptor nor -1, so the check below proves that
        // the call itself stored -1 on failure.
        int sock = -7;
        EXPECT_EQ(connect_local_netconf(&sock), c.res);
        EXPECT_EQ(sock, -1);
        EXPECT_EQ(server.pending(), 0);
    }
    // The same folder with a good line does connect: the refusals above are the lines'.
    put_info("127.0.0.1:" + port + "\r\n");
    // The line just written ends in CR and LF, so this also shows that a CR before the line feed
    // does not spoil the port.
    int sock = -1;
    EXPECT_EQ(connect_local_netconf(&sock), NO_ERR);
    EXPECT_EQ(server.pending(), 1);
    close(sock);
}

// The same good line is offered in each row, and just the kind, owner or mode of the file changes.
// Reading by others is harmless, so 0644 passes, but a write bit for the group (0620) or for
// others (0602) gets the file refused.
TEST_F(Subsys, InfoFileOthersCouldChangeIsRefused) {
    tcp_peer::Listener server;
    ASSERT_TRUE(server.ok());
    const std::string line = "127.0.0.1:" + std::to_string(server.port()) + "\n";
    const std::string path = dir_.file(info_name());
    struct Case {
        const char *what;
        // The lambdas that call put use the comma operator to drop the path and yield true. The
        // others report whether the system call worked: chown to another user normally needs root,
        // so that row is often left out, with a note on the output.
        std::function<bool()> make;  // false: cannot be made here
        status_t res;
    };
    // A link is refused even though its target is private. The FIFO row also guards against
    // hanging, because a plain blocking open for reading would wait for a writer that never comes.
    const Case cases[] = {
        {"private", [&] { return put_info(line), true; }, NO_ERR},
        {"readable by all", [&] { return put(info_name(), line, 0644), true; }, NO_ERR},
        {"group-writable", [&] { return put(info_name(), line, 0620), true; }, ERR_ACCESS_DENIED},
        {"world-writable", [&] { return put(info_name(), line, 0602), true; }, ERR_ACCESS_DENIED},
        {"a link to a private file",
         [&] { return symlink(put("real.txt", line).c_str(), path.c_str()) == 0; }, ERR_ACCESS_DENIED},
        {"a folder", [&] { return mkdir(path.c_str(), 0700) == 0; }, ERR_ACCESS_DENIED},
        {"a FIFO", [&] { return mkfifo(path.c_str(), 0600) == 0; }, ERR_ACCESS_DENIED},
        {"another user's", [&] { return put_info(line), chown(path.c_str(), 12345, 12345) == 0; },
         ERR_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes whatever the previous row made: for a link this takes the link and not its
        // target, and it also works on an empty folder or a FIFO. Otherwise symlink, mkdir and
        // mkfifo would fail because the name exists.
        std::filesystem::remove(path);
        if (!c.make()) {
            std::cout << "not tried here: an information file that is " << c.what << "\n";
            continue;
        }
        LogCapture log(LOG_DEBUG_ERROR);
        int sock = -7;
        EXPECT_EQ(connect_local_netconf(&sock), c.res);
        // The first two rows both expect 1, not 1 and then 2, so the count covers the connections
        // since the last call.
        EXPECT_EQ(server.pending(), c.res == NO_ERR ? 1 : 0);
        EXPECT_EQ(log.contains("not reading '" + path + "'"), c.res != NO_ERR) << log.text();
        if (sock >= 0) {
            close(sock);
        }
    }
}

// Here the address attribute is the host that was passed in, and the port attribute is the port
// connected to. The user is the argument and not USER.
TEST_F(Subsys, QmxConnectAnnouncesItsPort) {
    tcp_peer::Listener server;
    ASSERT_TRUE(server.ok());
    int sock = -1;
    ASSERT_EQ(connect_local_tcp_qmx(&sock, "bob", "127.0.0.1", server.port()), NO_ERR);
    EXPECT_EQ(tcp_peer::read_until(server.accept_one(), "]]>]]>"),
              qmx_greeting("bob", "127.0.0.1", std::to_string(server.port())));
    close(sock);

    // The information file plays no part in it.
    EXPECT_FALSE(std::filesystem::exists(dir_.file(info_name())));
}

// Port 0 is replaced before the greeting is built, so the server reads 2023 and not 0. The default
// is fixed, so the listener has to own exactly that port, and the test is skipped when something
// else has it.
TEST_F(Subsys, QmxConnectWithPortZeroUses2023) {
    tcp_peer::Listener server(AF_INET, 2023);
    if (!server.ok()) {
        GTEST_SKIP() << "port 2023 of 127.0.0.1 is taken on this machine";
    }
    int sock = -1;
    ASSERT_EQ(connect_local_tcp_qmx(&sock, "bob", "127.0.0.1", 0), NO_ERR);
    EXPECT_EQ(tcp_peer::read_until(server.accept_one(), "]]>]]>"), qmx_greeting("bob", "127.0.0.1", "2023"));
    close(sock);
}

// The .invalid top-level name is reserved and does not resolve, so the first row fails in the
// lookup. The second resolves and fails in the connect. Both must replace the -7 in sock with -1.
TEST_F(Subsys, QmxConnectFailuresHandNoSocketOut) {
    struct Case {
        const char *host;
        uint16_t port;
        status_t res;
    };
    const Case cases[] = {
        {"no-such-host.invalid", 830, ERR_UNKNOWN_HOST},
        {"127.0.0.1", tcp_peer::closed_port(), ERR_CONNECT_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        AllocBalance balance;
        int sock = -7;
        EXPECT_EQ(connect_local_tcp_qmx(&sock, "bob", c.host, c.port), c.res);
        EXPECT_EQ(sock, -1);
    }
}

TEST_F(Subsys, Ipv6LoopbackServer) {
    if (!tcp_peer::have_ipv6_loopback()) {
        GTEST_SKIP() << "no IPv6 loopback address on this machine";
    }
    tcp_peer::Listener server(AF_INET6);
    ASSERT_TRUE(server.ok());
    const std::string port = std::to_string(server.port());
    int sock = -1;
    ASSERT_EQ(connect_local_tcp_qmx(&sock, "bob", "::1", server.port()), NO_ERR);
    EXPECT_EQ(tcp_peer::read_until(server.accept_one(), "]]>]]>"), qmx_greeting("bob", "::1", port));
    close(sock);

    // The information file's host and port are split at the last colon.
    put_info("0:0:0:0:0:0:0:1:" + port + "\n");
    ASSERT_EQ(connect_local_netconf(&sock), NO_ERR);
    EXPECT_EQ(tcp_peer::read_until(server.accept_one(), "]]>]]>"), cli_greeting("alice", "127.0.0.1"));
    close(sock);
}

// SSH_CONNECTION holds client address, client port, server address and server port. In these rows
// the port is the last word: a fifth word x replaces 22, and with two words the 5 becomes the port
// while the server address stays null. Unset variables are not an error and give the defaults.
TEST_F(Subsys, EnvironmentGivesUserAndConnection) {
    struct Case {
        const char *user;
        const char *connection;
        status_t res;
        std::string want_user, client, server, port;  // "-" for none
    };
    // The failing rows still expect the user and client address to be filled in. The record is
    // left partly set on an error, and the caller frees it as usual.
    const Case cases[] = {
        {nullptr, nullptr, NO_ERR, "user", "127.0.0.1", "127.0.0.1", "830"},
        {"carol", "1.2.3.4 5 6.7.8.9 22", NO_ERR, "carol", "1.2.3.4", "6.7.8.9", "22"},
        {"carol", "1.2.3.4 5 6.7.8.9 22 x", NO_ERR, "carol", "1.2.3.4", "6.7.8.9", "x"},
        {"carol", "1.2.3.4 5", NO_ERR, "carol", "1.2.3.4", "-", "5"},
        {"carol", "1.2.3.4", ERR_INVALID_VALUE, "carol", "1.2.3.4", "-", "-"},
        {"carol", "1.2.3.4 5 ", ERR_INVALID_VALUE, "carol", "1.2.3.4", "-", "-"},
        {"carol", "", ERR_INVALID_VALUE, "carol", "", "-", "-"},
    };
    // Turns a null field into a dash, so that a missing text and an empty one compare as
    // different.
    auto text = [](const char *s) { return s ? std::string(s) : std::string("-"); };
    for (const Case &c : cases) {
        SCOPED_TRACE(text(c.connection));
        EnvGuard user("USER", c.user);
        EnvGuard conn("SSH_CONNECTION", c.connection);
        AllocBalance balance;
        subsys_cb_t *cb = new_subsys_cb();
        ASSERT_NE(cb, nullptr);
        EXPECT_EQ(subsys_get_env(cb), c.res);
        EXPECT_EQ(text(cb->user), c.want_user);
        EXPECT_EQ(text(cb->client_addr), c.client);
        EXPECT_EQ(text(cb->server_addr), c.server);
        EXPECT_EQ(text(cb->port_str), c.port);
        free_subsys_cb(cb);
    }
}

TEST_F(Subsys, ServerMapGivesTheSrid) {
    // One over the limit of 64. Such an SRID is an error on the line that matches, but is passed
    // over on a line for another address. The string below is exactly at the limit and must
    // outlive the case table, which keeps a pointer into it.
    const std::string long_srid(65, 'x');
    const std::string max_srid(64, 'y');
    struct Case {
        std::string map;
        status_t res;
        const char *srid;
    };
    const Case cases[] = {
        {"# comment\n\n10.0.0.9 830 other\n10.0.0.1 830 srv-a\n* * later\n", NO_ERR, "srv-a"},
        {"* * any\n", NO_ERR, "any"},
        {"10.0.0.1 * crlf\r\n", NO_ERR, "crlf"},
        {"* 830 cr\r", NO_ERR, "cr"},
        {"10.0.0.1 830 a b c\n", NO_ERR, "a b c"},
        {"10.0.0.1 831 x\n10.0.0.11 830 y\n", NO_ERR, nullptr},
        {"10.0.0.2 830 " + long_srid + "\n", NO_ERR, nullptr},
        {"10.0.0.1 830 " + max_srid + "\n", NO_ERR, max_srid.c_str()},
        {"10.0.0.1 830 " + long_srid + "\n", ERR_INVALID_VALUE, nullptr},
        {"10.0.0.1 830 \n", ERR_INVALID_VALUE, nullptr},
        {"10.0.0.1\n", ERR_INVALID_VALUE, nullptr},
        {"# fine\n10.0.0.1 830\n", ERR_INVALID_VALUE, nullptr},
        {"10.0.0.1 830 " + std::string(600, 'z') + "\n", ERR_INVALID_VALUE, nullptr},
    };
    EnvGuard conn("SSH_CONNECTION", "10.0.0.5 4000 10.0.0.1 830");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.map);
        AllocBalance balance;
        subsys_cb_t *cb = new_subsys_cb();
        ASSERT_EQ(subsys_get_env(cb), NO_ERR);
        // Having no map is reported as skipped and not as an error, so the same record can be used
        // for a real read straight afterwards.
        EXPECT_EQ(server_map_read(cb), INFO_OPERATION_SKIPPED);  // no map named
        cb->server_map_fname = counted_copy(put("map.txt", c.map));
        EXPECT_EQ(server_map_read(cb), c.res);
        if (c.srid == nullptr) {
            EXPECT_EQ(cb->srid, nullptr);
        } else {
            EXPECT_STREQ(cb->srid, c.srid);
        }
        free_subsys_cb(cb);
    }
}

// The two information files lead to different places, so the status tells which one was read: the
// plain file points to a closed port and gives ERR_CONNECT_FAILED, and srv-a's points to the
// listener and gives NO_ERR.
TEST_F(Subsys, ServerMapNamesTheInformationFile) {
    tcp_peer::Listener server;
    ASSERT_TRUE(server.ok());
    EnvGuard conn("SSH_CONNECTION", "10.0.0.5 4000 10.0.0.1 830");
    const std::string port = std::to_string(server.port());
    put_info("127.0.0.1:" + std::to_string(tcp_peer::closed_port()) + "\n");
    put_info("127.0.0.1:" + port + "\n", "srv-a");
    struct Case {
        std::optional<std::string> map;  // none: the map file does not exist
        status_t res;
    };
    // An SRID without a file of its own does not fall back to the plain one. The SRID of 44
    // letters is within the map's limit of 64, but makes a file name of 23 + 44 + 4 = 71
    // characters, which is refused at that later step.
    const Case cases[] = {
        {"10.0.0.1 830 srv-a\n", NO_ERR},                       // the SRID's own file
        {"10.0.0.1 830 srv-b\n", ERR_OPERATION_NOT_SUPPORTED},  // it has none
        {"10.0.0.1 830 " + std::string(44, 'n') + "\n", ERR_SYS_BUFFER_OVERFLOW_ERROR},  // name too long
        {"10.0.0.7 830 srv-a\n", ERR_CONNECT_FAILED},  // no match: the plain file
        {std::nullopt, ERR_CONNECT_FAILED},            // no map: the plain file
        {"10.0.0.1\n", ERR_INVALID_VALUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.map ? *c.map : "no map");
        std::filesystem::remove(dir_.file("map.txt"));
        subsys_cb_t *cb = new_subsys_cb();
        ASSERT_EQ(subsys_get_env(cb), NO_ERR);
        // The name is set even when the file is absent. A map that is named but missing therefore
        // counts as no match, unlike a map with a malformed line, which stops the start.
        cb->server_map_fname = counted_copy(c.map ? put("map.txt", *c.map) : dir_.file("map.txt"));
        EXPECT_EQ(init_subsys(cb), c.res);
        EXPECT_EQ(cb->connected, c.res == NO_ERR);
        free_subsys_cb(cb);
        EXPECT_EQ(server.pending(), c.res == NO_ERR ? 1 : 0);
    }
}

// The trace file: the banner, then the lines of each step at their level, each flushed.
TEST_F(Subsys, TraceLinesAtTheirLevels) {
    tcp_peer::Listener server;
    ASSERT_TRUE(server.ok());
    const std::string port = std::to_string(server.port());
    const std::string closed = std::to_string(tcp_peer::closed_port());
    const std::string bad_host = "no-such-host.invalid";
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG | AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    // The resolver's error text differs between machines, so the test looks the name up itself and
    // puts this machine's text into the expected line. The lookup has to fail, which also means
    // there is no list to free.
    const int gai = getaddrinfo(bad_host.c_str(), "830", &hints, &list);
    ASSERT_NE(gai, 0);
    const std::string gai_text = gai_strerror(gai);

    struct Case {
        const char *level;
        const char *host;
        std::string port;
        std::string want;  // "<FD>" stands for the connected socket
    };
    // Level 1 keeps the banner, the warnings, the errors and the attempt line, in spite of that
    // line's DEBUG prefix; level 2 adds the environment, target and socket lines. The last row has
    // no attempt line because the lookup fails before a connect is tried.
    const Case cases[] = {
        {"2", "127.0.0.1", port,
         "\n*** New CLI Session Started ***\nWARN: init_subsys(): Get USER variable failed\n"
         "Got SSH_CONNECTION variable '1.2.3.4 5 6.7.8.9 830'\n"
         "DEBUG: attempt connect_tcp_qmx: 127.0.0.1:" +
             port +
             "\nDEBUG: connect: attempt 1\n"
             "DEBUG:  init_subsys(): QMX TCP Socket Connected on FD: <FD> \n"},
        {"1", "127.0.0.1", port,
         "\n*** New CLI Session Started ***\nWARN: init_subsys(): Get USER variable failed\n"
         "DEBUG: connect: attempt 1\n"},
        {"2", "127.0.0.1", closed,
         "\n*** New CLI Session Started ***\nWARN: init_subsys(): Get USER variable failed\n"
         "Got SSH_CONNECTION variable '1.2.3.4 5 6.7.8.9 830'\n"
         "DEBUG: attempt connect_tcp_qmx: 127.0.0.1:" +
             closed +
             "\nDEBUG: connect: attempt 1\n"
             "ERROR: init_subsys(): QMX TCP Socket Connect failed (Connection refused)\n"},
        {"1", bad_host.c_str(), "830",
         "\n*** New CLI Session Started ***\nWARN: init_subsys(): Get USER variable failed\n"
         "ERROR: init_subsys(): getaddrinfo failed (" +
             gai_text + ")\n"},
    };
    EnvGuard user("USER", nullptr);
    EnvGuard conn("SSH_CONNECTION", "1.2.3.4 5 6.7.8.9 830");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.level) + " " + c.host + ":" + c.port);
        const std::string file = dir_.file("trace.log");
        std::filesystem::remove(file);
        tesk_test::Argv args({"-f", file, "-t", c.level, "-p", "cli"});
        subsys_cb_t *cb = new_subsys_cb();
        // The arguments come before the environment because they open the trace file. The USER
        // warning and the SSH_CONNECTION line would otherwise have nowhere to go, and both are
        // expected in it.
        ASSERT_EQ(subsys_parse_args(cb, args.argc(), args.argv()), NO_ERR);
        ASSERT_EQ(subsys_get_env(cb), NO_ERR);
        // The result is not checked, since some rows are meant to fail and the trace shows the
        // outcome.
        connect_tcp_qmx(cb, c.host, static_cast<uint32_t>(std::stoul(c.port)));
        std::string want = c.want;
        // The descriptor's number is known only after the connect, so it is filled in here. The
        // rows that do not reach a connected socket have no placeholder.
        if (const size_t at = want.find("<FD>"); at != std::string::npos) {
            want.replace(at, 4, std::to_string(cb->sock));
        }
        EXPECT_EQ(tesk_test::read_file(file), want);  // written before the record goes
        free_subsys_cb(cb);
    }
    server.pending();

    // The server map's lines.
    struct MapCase {
        std::string map;
        std::string want;  // "<MAP>" stands for the map's path
    };
    // The comment line is skipped without a trace line, so the first line reported as checked is
    // the one for 10.0.0.9.
    const MapCase maps[] = {
        {"# c\n10.0.0.9 830 no\n6.7.8.9 830 srv\n",
         "DEBUG:  server_map_read(): Open file '<MAP>'\nDEBUG:  server_map_read(): Checking line '10.0.0.9 "
         "830 no'\n"
         "DEBUG:  server_map_read(): Checking line '6.7.8.9 830 srv'\n"
         "DEBUG:  server_map_check_line(): Found SRID 'srv' for IP:'6.7.8.9' PORT:'830'\n"},
        {"6.7.8.9\n",
         "DEBUG:  server_map_read(): Open file '<MAP>'\nDEBUG:  server_map_read(): Checking line "
         "'6.7.8.9'\nERROR:  server_map_read(): process line failed res:258\n"},
    };
    for (const MapCase &c : maps) {
        SCOPED_TRACE(c.map);
        const std::string file = dir_.file("trace.log");
        std::filesystem::remove(file);
        tesk_test::Argv args({"-f", file, "-t", "2"});
        subsys_cb_t *cb = new_subsys_cb();
        // Here the environment is read before the trace file is opened, the opposite of the loop
        // above. Its lines stay out of the file, which then holds just the banner and the map's
        // lines.
        ASSERT_EQ(subsys_get_env(cb), NO_ERR);
        const std::string map = put("map.txt", c.map);
        cb->server_map_fname = counted_copy(map);
        ASSERT_EQ(subsys_parse_args(cb, args.argc(), args.argv()), NO_ERR);
        server_map_read(cb);
        std::string want = "\n*** New NETCONF Session Started ***\n" + c.want;
        want.replace(want.find("<MAP>"), 5, map);
        EXPECT_EQ(tesk_test::read_file(file), want);
        free_subsys_cb(cb);
    }
}

TEST_F(Subsys, ArgumentsChooseTraceFileLevelAndBanner) {
    // The user's temporary folder is looked up under TMPDIR, so the default trace files land
    // inside the test's own folder. The prefix check further down stops the test if they would go
    // elsewhere.
    EnvGuard tmp("TMPDIR", dir_.str().c_str());
    const std::string file = dir_.file("t.log");
    struct Case {
        std::vector<std::string> args;
        status_t res;
        int32_t level;
        const char *banner;  // nullptr: no trace file
        bool default_file;
    };
    // A file without a level gives level 1, and a level without a file gives a default file.
    // Unknown words such as prog and -x are passed over, an unknown protocol gets the NETCONF
    // banner, and -f without a value is ignored. When the file cannot be opened, the level stays
    // at 1 but there is no stream.
    const Case cases[] = {
        {{"prog", "-f", file}, NO_ERR, 1, "\n*** New NETCONF Session Started ***\n", false},
        {{"-filename", file, "-protocol", "restapi"},
         NO_ERR,
         1,
         "\n*** New YANG-API Session Started ***\n",
         false},
        {{"-x", "-trace", "3", "-p", "restconf", "-f", file},
         NO_ERR,
         3,
         "\n*** New RESTCONF Session Started ***\n",
         false},
        {{"-t", "2", "-p", "cli"}, NO_ERR, 2, "\n*** New CLI Session Started ***\n", true},
        {{"-p", "bogus", "-t", "1"}, NO_ERR, 1, "\n*** New NETCONF Session Started ***\n", true},
        {{"-t", "0", "-p", "cli"}, NO_ERR, 0, nullptr, false},
        {{"-f"}, NO_ERR, 0, nullptr, false},
        {{"-t", "two"}, ERR_INVALID_VALUE, 0, nullptr, false},
        {{"-t", "-1"}, ERR_INVALID_VALUE, 0, nullptr, false},
        {{"-t", "1", "-f", dir_.file("no/such/dir/t.log")}, ERR_SYS_CANNOT_OPEN_FILE, 1, nullptr, false},
    };
    char userdir[1024];
    ASSERT_EQ(qmx_get_user_tempdir(userdir, sizeof userdir), NO_ERR);
    ASSERT_EQ(std::string(userdir).rfind(dir_.str() + "/", 0), 0u) << userdir;
    // The default trace files made so far, by name.
    const auto default_files = [&] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(userdir)) {
            if (e.path().filename().string().rfind("subsys-err.", 0) == 0) {
                names.push_back(e.path().string());
            }
        }
        return names;
    };
    // A name planted where a process-id name would go is neither followed nor written.
    const std::string planted = std::string(userdir) + "/subsys-err." + std::to_string(getpid()) + ".log";
    ASSERT_EQ(symlink(dir_.file("planted-target").c_str(), planted.c_str()), 0);
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) {
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        std::filesystem::remove(file);
        // A default file's name cannot be predicted, so it is found as the one entry that is new
        // after the call. Earlier rows leave their files behind, hence the comparison with a list
        // rather than with a fixed count.
        const std::vector<std::string> before = default_files();
        tesk_test::Argv args(c.args);
        subsys_cb_t *cb = new_subsys_cb();
        EXPECT_EQ(subsys_parse_args(cb, args.argc(), args.argv()), c.res);
        EXPECT_EQ(cb->trace_level, c.level);
        EXPECT_EQ(cb->trace_fp != nullptr, c.banner != nullptr);
        free_subsys_cb(cb);
        std::vector<std::string> made = default_files();
        EXPECT_EQ(made.size(), before.size() + (c.default_file ? 1 : 0));
        // Starts as the file named by -f and changes if a new default file turned up. For rows
        // without a trace it keeps naming the file removed above, which must still be absent.
        std::string written = file;
        for (const std::string &name : made) {
            if (std::find(before.begin(), before.end(), name) == before.end()) {
                written = name;  // a fresh name each time
            }
        }
        EXPECT_EQ(std::filesystem::exists(written), c.banner != nullptr);
        if (c.banner != nullptr) {
            EXPECT_EQ(tesk_test::read_file(written), c.banner);
            struct stat st {};
            ASSERT_EQ(stat(written.c_str(), &st), 0);
            // The mode must be exactly the owner's read and write. A plain fopen under a umask of
            // 022 would leave 0644.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file("planted-target")));
    // A trace file that is a link is not written through.
    std::filesystem::remove(file);
    // The link's target does not exist, so an open that followed the link would create it. Both
    // the status and the missing target show that this did not happen.
    ASSERT_EQ(symlink(dir_.file("target.log").c_str(), file.c_str()), 0);
    tesk_test::Argv args({"-f", file});
    subsys_cb_t *cb = new_subsys_cb();
    EXPECT_EQ(subsys_parse_args(cb, args.argc(), args.argv()), ERR_SYS_CANNOT_OPEN_FILE);
    free_subsys_cb(cb);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("target.log")));
}

// A control character in a text the greeting names could end the element the server reads, so
// the greeting is refused and no byte of it goes out; the same texts escaped are sent.
TEST_F(Subsys, GreetingTextsWithControlCharactersAreRefused) {
    tcp_peer::Listener server;
    ASSERT_TRUE(server.ok());
    put_info("127.0.0.1:" + std::to_string(server.port()) + "\n");
    struct Case {
        const char *what;
        std::function<status_t(int *)> connect;
        status_t res;
    };
    // The guards sit inside the returned lambda, so the variables are set just while the connector
    // runs. The lambda keeps bare pointers, which is fine for the literals passed in below.
    const auto env_connect = [](const char *user, const char *conn) {
        return [user, conn](int *sock) {
            EnvGuard u("USER", user);
            EnvGuard c("SSH_CONNECTION", conn);
            return connect_local_netconf(sock);
        };
    };
    const auto qmx = [&](const char *user) {
        // The user is captured by value because it is a parameter of the outer lambda and is gone
        // by the time the inner one runs. The server is the test's own local, so a reference to it
        // stays valid.
        return [&, user](int *sock) { return connect_local_tcp_qmx(sock, user, "127.0.0.1", server.port()); };
    };
    // Quotes are escaped and UTF-8 bytes pass, so those two rows succeed. The UTF-8 text is split
    // into two literals because a hex escape takes in all following hex digits, and the final b is
    // one.
    const Case cases[] = {
        {"USER with a line feed", env_connect("al\nice", nullptr), ERR_INVALID_VALUE},
        {"USER with a tab", env_connect("al\tice", nullptr), ERR_INVALID_VALUE},
        {"USER with DEL", env_connect("al\x7f", nullptr), ERR_INVALID_VALUE},
        {"client address with ESC", env_connect("alice", "10.0.0.1\x1b 5 6.7.8.9 22"), ERR_INVALID_VALUE},
        {"client address with quotes", env_connect("alice", "a\"b 5 6.7.8.9 22"), NO_ERR},
        {"cli user with CR", [](int *sock) { return connect_local_cli(sock, "da\rve"); }, ERR_INVALID_VALUE},
        {"voz-ovu user with 0x01", qmx("b\x01ob"), ERR_INVALID_VALUE},
        {"voz-ovu user with UTF-8",
         qmx("b\xc3\xb6"
             "b"),
         NO_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AllocBalance balance;
        int sock = -7;
        EXPECT_EQ(c.connect(&sock), c.res);
        // A connection arrives in the refused rows as well, because the connect comes before the
        // greeting's texts are judged. Reading from it is how the test shows that not even part of
        // a greeting was sent.
        const int peer = server.accept_one();
        ASSERT_GE(peer, 0);
        const std::string got = tcp_peer::read_until(peer, "]]>]]>", 500);
        if (c.res == NO_ERR) {
            EXPECT_NE(got.find("<qmx-connect"), std::string::npos) << got;
            close(sock);
        } else {
            EXPECT_EQ(got, "");
            EXPECT_EQ(sock, -1);
        }
    }
}

TEST_F(Subsys, GreetingFormsByteForByte) {
    struct Case {
        subsys_greeting_t form;
        const char *user;
        const char *address;
        uint32_t port;
        std::string want;
    };
    // The port 99 in the first row is ignored, since the command line form has none. In the
    // escaping row the quote, less-than sign and ampersand become entities while the greater-than
    // sign stays as it is, and null texts give empty attributes.
    const Case cases[] = {
        {SUBSYS_GREETING_CLI, "alice", "127.0.0.1", 99, cli_greeting("alice", "127.0.0.1")},
        {SUBSYS_GREETING_VOZ_OVU, "bob", "0.0.0.0", 0, qmx_greeting("bob", "0.0.0.0", "0")},
        {SUBSYS_GREETING_VOZ_OVU, "bob", "h", 65535, qmx_greeting("bob", "h", "65535")},
        // A user name cannot end the attribute or the element early.
        {SUBSYS_GREETING_CLI, "a\"b<c&d>", "x\"", 0, cli_greeting("a&quot;b&lt;c&amp;d>", "x&quot;")},
        {SUBSYS_GREETING_CLI, nullptr, nullptr, 0, cli_greeting("", "")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        char buf[SUBSYS_MSGBUFF_SIZE];
        // The returned length leaves out the terminator, so it equals the size of the expected
        // string.
        EXPECT_EQ(subsys_format_greeting(buf, sizeof buf, c.form, c.user, c.address, c.port), c.want.size());
        EXPECT_EQ(std::string(buf), c.want);
    }
    // Cut off at the end of a small buffer, always terminated.
    char small[11];
    // Filled with a letter so that a missing terminator would show up. Of the 11 bytes, 10 hold
    // text and one the terminator, and the call returns those 10, not the full length that
    // snprintf would report.
    std::memset(small, 'z', sizeof small);
    EXPECT_EQ(subsys_format_greeting(small, sizeof small, SUBSYS_GREETING_CLI, "u", "a", 0), 10u);
    EXPECT_EQ(std::string(small), kDecl.substr(0, 10));
    EXPECT_EQ(subsys_format_greeting(small, 0, SUBSYS_GREETING_CLI, "u", "a", 0), 0u);
}

// Runs without the fixture and so starts from the built-in settings. It has to put each of them
// back before it ends, as other tests in the same process use them.
TEST(ConnSettings, RefusedValuesKeepTheOldOnes) {
    // Kept as a copy, because the text behind the returned pointer may change once another magic
    // is set.
    const std::string builtin = mgr_get_connect_magic();
    EXPECT_EQ(builtin.size(), MGR_CONNECT_MAGIC_LEN);
    const std::string other(68, 'q');
    struct MagicCase {
        std::string text;
        status_t res;
    };
    // The accepted row has to come first, since the rows after it check that its value is still
    // there. They miss the length by one either way, or have the right length but contain a space
    // or DEL.
    const MagicCase magics[] = {
        {other, NO_ERR},
        {std::string(67, 'q'), ERR_INVALID_VALUE},
        {std::string(69, 'q'), ERR_INVALID_VALUE},
        {std::string(67, 'q') + " ", ERR_INVALID_VALUE},
        {std::string(67, 'q') + "\x7f", ERR_INVALID_VALUE},
        {"", ERR_INVALID_VALUE},
    };
    for (const MagicCase &c : magics) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mgr_set_connect_magic(c.text.c_str()), c.res);
        EXPECT_EQ(std::string(mgr_get_connect_magic()), other);
    }
    EXPECT_EQ(mgr_set_connect_magic(nullptr), NO_ERR);
    EXPECT_EQ(std::string(mgr_get_connect_magic()), builtin);

    struct DirCase {
        std::string dir;
        status_t res;
    };
    // As with the magic, the first row sets the value that the refused ones must leave alone. The
    // last path is one character over the limit, because the leading slash is added to a
    // full-length name.
    const DirCase dirs[] = {
        {"/var/run/halden", NO_ERR},
        {"relative/dir", ERR_INVALID_VALUE},
        {"", ERR_INVALID_VALUE},
        {"/" + std::string(MGR_SUBSYS_INFO_DIR_MAX, 'd'), ERR_INVALID_VALUE},
    };
    EXPECT_STREQ(mgr_get_subsys_info_dir(), "/tmp");
    for (const DirCase &c : dirs) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(mgr_set_subsys_info_dir(c.dir.c_str()), c.res);
        EXPECT_STREQ(mgr_get_subsys_info_dir(), "/var/run/halden");
    }
    EXPECT_EQ(mgr_set_subsys_info_dir(nullptr), NO_ERR);
    EXPECT_STREQ(mgr_get_subsys_info_dir(), "/tmp");

    EXPECT_EQ(mgr_get_netconf_port(), 830);
    EXPECT_EQ(mgr_get_netconf_fallback_port(), 22);
    EXPECT_EQ(mgr_set_netconf_ports(2830, 2022), NO_ERR);
    // The two ports are taken or refused as a pair. If the valid half of a refused pair were
    // stored, this call would turn the fallback 2022 into 22, and the next would turn 2830 into
    // 830.
    EXPECT_EQ(mgr_set_netconf_ports(0, 22), ERR_INVALID_VALUE);
    EXPECT_EQ(mgr_set_netconf_ports(830, 0), ERR_INVALID_VALUE);
    EXPECT_EQ(mgr_get_netconf_port(), 2830);
    EXPECT_EQ(mgr_get_netconf_fallback_port(), 2022);
    // The ports are put back by passing the defaults themselves, since this call takes numbers and
    // has no null to stand for a reset.
    EXPECT_EQ(mgr_set_netconf_ports(MGR_DEF_NETCONF_PORT, MGR_DEF_NETCONF_FALLBACK_PORT), NO_ERR);
}

}  // namespace
