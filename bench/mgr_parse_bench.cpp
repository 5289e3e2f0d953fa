// Reading a large <get-config> reply the manager's way: an ietf-interfaces configuration of
// n entries (name, description, type, enabled, an IPv4 address with its prefix length) inside
// <rpc-reply><data>, about 32 MB at 100,000 entries, generated into a private folder.
//
// mgr_parse_run (this library as a program of its own) reads the file in NETCONF 1.1 chunks
// through ses_accept_input and mgr_rpc_dispatch, with a request waiting for the reply's
// message-id, and parses it against ietf-interfaces, ietf-ip and iana-if-type; beside it
// yanglint -t nc-reply reads the same text as the reply to the same request (-R). Each side is
// a fresh process, timed by run_paired (medians of paired runs), with its CPU time from the
// kernel's account and its own peak memory.
// Targets: at least twice as fast as yanglint (wall and CPU time), peak memory no more than
// yanglint's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "peer_run.h"

namespace {

using tesk_bench::PairedResult;
using tesk_bench::run_paired;

constexpr const char *NC_URI = "urn:ietf:params:xml:ns:netconf:base:1.0";
constexpr const char *IF_URI = "urn:ietf:params:xml:ns:yang:ietf-interfaces";
constexpr const char *IP_URI = "urn:ietf:params:xml:ns:yang:ietf-ip";
constexpr const char *IANA_URI = "urn:ietf:params:xml:ns:yang:iana-if-type";

std::string fixture_dir(const char *name) {
    return std::string(TESK_SOURCE_DIR) + "/tests/fixtures/yang/" + name;
}

void append_entry(std::string &doc, int64_t i) {
    const std::string n = std::to_string(i);
    doc +=
        "  <interface>\n    <name>eth" + n + "</name>\n    <description>uplink port " + n +
        " &lt;core&gt;</description>\n    <type>ianaift:ethernetCsmacd</type>\n"
        "    <enabled>true</enabled>\n    <ipv4 xmlns=\"" +
        IP_URI + "\">\n      <address>\n        <ip>10." + std::to_string(i / 65536 % 256) + "." +
        std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
        "</ip>\n        <prefix-length>24</prefix-length>\n      </address>\n    </ipv4>\n  </interface>\n";
}

// Written entry by entry, so that this process stays small for the peers.
void write_reply(const std::string &path, int64_t entries) {
    std::ofstream out(path);
    out << "<rpc-reply xmlns=\"" << NC_URI << "\" message-id=\"1\">\n<data>\n<interfaces xmlns=\"" << IF_URI
        << "\" xmlns:ianaift=\"" << IANA_URI << "\">\n";
    std::string entry;
    for (int64_t i = 0; i < entries; i++) {
        entry.clear();
        append_entry(entry, i);
        out << entry;
    }
    out << "</interfaces>\n</data>\n</rpc-reply>\n";
}

// The request the reply answers, as yanglint reads it to know the operation.
void write_request(const std::string &path) {
    std::ofstream out(path);
    out << "<rpc xmlns=\"" << NC_URI
        << "\" message-id=\"1\"><get-config><source><running/></source></get-config></rpc>\n";
}

void BM_BesideYanglint(benchmark::State &state) {
    const int64_t entries = state.range(0);
    const int rounds = 5;
    tesk_bench::TempFolder folder("mgr_parse_bench");
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string reply = folder.path + "/reply.xml";
    const std::string request = folder.path + "/request.xml";
    write_reply(reply, entries);
    write_request(request);
    const std::string ietf = fixture_dir("ietf");
    const std::vector<std::string> yanglint = {"yanglint",
                                               "-t",
                                               "nc-reply",
                                               "-R",
                                               request,
                                               "-p",
                                               ietf,
                                               fixture_dir("ietf-all") + "/ietf-netconf@2011-06-01.yang",
                                               ietf + "/ietf-interfaces@2018-02-20.yang",
                                               ietf + "/ietf-ip@2018-02-22.yang",
                                               ietf + "/iana-if-type@2014-05-08.yang",
                                               reply};
    const std::vector<std::string> ours = {TESK_MGR_PARSE_RUN,
                                           ietf + ":" + TESK_SOURCE_DIR + "/netconf/modules", reply,
                                           std::to_string(entries)};
    PairedResult yl{};
    for (auto _ : state) {
        yl = run_paired(yanglint, ours, rounds);
    }
    if (yl.pairs < rounds) {
        state.SkipWithError(yl.ours.status != 0 ? "mgr_parse_run failed" : "yanglint failed");
        return;
    }
    const double speedup = yl.wall_ratio > 0 ? 1.0 / yl.wall_ratio : 0;
    const double cpu_speedup = yl.cpu_ratio > 0 ? 1.0 / yl.cpu_ratio : 0;
    const double peak_ratio = yl.peer.peak_mb > 0 ? yl.ours.peak_mb / yl.peer.peak_mb : 0;
    state.counters["pairs"] = rounds;
    state.counters["ours_s"] = yl.ours.seconds;
    state.counters["ours_cpu_s"] = yl.ours.cpu;
    state.counters["ours_MB"] = yl.ours.peak_mb;
    state.counters["yl_s"] = yl.peer.seconds;
    state.counters["yl_cpu_s"] = yl.peer.cpu;
    state.counters["yl_MB"] = yl.peer.peak_mb;
    const auto verdict = [](bool holds) { return holds ? "holds" : "MISSED"; };
    char label[256];
    std::snprintf(label, sizeof label,
                  "targets: yanglint/ours wall >= 2 (%.2f %s), CPU >= 2 (%.2f %s), ours/yanglint peak <= 1 "
                  "(%.2f %s)",
                  speedup, verdict(speedup >= 2), cpu_speedup, verdict(cpu_speedup >= 2), peak_ratio,
                  verdict(peak_ratio <= 1));
    state.SetLabel(label);
    std::printf(
        "\nreply of %lld entries: ours %.2f s (CPU %.2f s, %.0f MB), yanglint %.2f s (CPU %.2f s, %.0f MB)\n"
        "%s\n",
        static_cast<long long>(entries), yl.ours.seconds, yl.ours.cpu, yl.ours.peak_mb, yl.peer.seconds,
        yl.peer.cpu, yl.peer.peak_mb, label);
}
BENCHMARK(BM_BesideYanglint)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
