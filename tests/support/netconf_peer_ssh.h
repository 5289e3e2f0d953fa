#pragma once
// The NETCONF test peer (tests/peers/netconf_peer) on its own SSH endpoint: password login of
// "tester", a host key made for it in the test's folder, the data of the folder's config.xml.
// Tests that use it are told where the peer is by TESK_NETCONF_PEER.

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/test_util.h"

namespace tesk_test {

#ifdef TESK_NETCONF_PEER
inline constexpr const char *NETCONF_PEER = TESK_NETCONF_PEER;
#else
inline constexpr const char *NETCONF_PEER = "";
#endif

class PeerSshEndpoint : public PeerProcess {
public:
    // more: further options of the peer (--sessions N, --silent ...).
    PeerSshEndpoint(const TempDir &dir, const std::string &password,
                    const std::vector<std::string> &more = {})
        : PeerProcess(arguments(dir, password, more)) {}

private:
    static std::vector<std::string> arguments(const TempDir &dir, const std::string &password,
                                              const std::vector<std::string> &more) {
        const std::string key = dir.file("peer_hostkey.pem");
        if (!make_ecdsa_key(key)) {
            return {};  // not started
        }
        std::vector<std::string> args{NETCONF_PEER,
                                      "--yang",
                                      ietf_collection_dir().string(),
                                      "--data",
                                      dir.file("config.xml"),
                                      "--ssh",
                                      "--hostkey",
                                      key,
                                      "--user",
                                      "tester",
                                      "--password",
                                      password};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
};

}  // namespace tesk_test
