// Auto-configure's refresh of a large running configuration: the test device (tests/peers/
// netconf_peer over SSH, --config-change) holds ENTRIES list entries; a Session with
// autoconfig on subscribes, and python3's ncclient edits one entry. Timed: from the moment
// ncclient sends its <edit-config> until the Session is handed the engine's new copy (the
// device's netconf-config-change, the engine's <get-config> of the whole data and the copy
// stored), beside ncclient's own get_config of the same data in the same run (its reader
// polling every millisecond). ROUNDS edits; the ratio is the median of the rounds'.
// Target: the copy within 1.5x ncclient's get_config.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api-factory.h"
#include "api-session-callbacks.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "bench_engine.h"
#include "log.h"
#include "netconf_device.h"
#include "peer_run.h"
#include "qmxmod_load.h"

namespace {

using tesk_bench::median_of;

// Entries are named eth0 to eth99999, so the eth0 that each round edits is in the list from the
// start. ncclient must report this same count before its time is used.
constexpr int ENTRIES = 100000;
constexpr int ROUNDS = 5;
// Kept as text because it travels in the script's argument list, where float() turns it into
// seconds.
constexpr const char *NCCLIENT_TICK = "0.001";
constexpr const char *USER = "bench";
constexpr const char *PASSWORD = "b3nch";
constexpr const char *LIST_URI = "urn:example:bench-list";
// The list the device keeps: it parses every edit against it.
constexpr const char *LIST_MODULE = R"(module bench-list {
  namespace "urn:example:bench-list";
  prefix bl;
  container items {
    list item {
      key name;
      leaf name { type string; }
      leaf description { type string; }
    }
  }
}
)";

using qmx_text::X;

// ncclient times its get_config, then for each round waits for a line on its input, prints its
// clock (the steady clock of this program too) and sends the edit.
const char *NCCLIENT_SCRIPT = R"(import sys, time
import ncclient.transport.ssh
from ncclient import manager
ncclient.transport.ssh.TICK = float(sys.argv[5])
with manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username=sys.argv[2], password=sys.argv[3],
                     hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=120) as m:
    t = time.monotonic()
    entries = len(m.get_config("running").data_ele[0])
    print("get %.9f %d" % (time.monotonic() - t, entries), flush=True)
    for i in range(int(sys.argv[4])):
        sys.stdin.readline()
        edit = ('<config xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"><items xmlns="%s"><item>'
                '<name>eth0</name><description>edited %d</description></item></items></config>'
                % (sys.argv[6], i))
        print("edit %.9f" % time.monotonic(), flush=True)
        m.edit_config(target="running", config=edit)
)";

// The ncclient script with a pipe to its input and one from its output.
class Script {
public:
    // If a pipe can't be made, the descriptors stay at -1 and no child is started. Nothing is
    // thrown: write_line and read_line then return false, and the caller finds out there. The
    // first argument must be a path, since execv does not search PATH.
    explicit Script(const std::vector<std::string> &args) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0) {
            return;
        }
        if (::pipe(out) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        pid_ = ::fork();
        // The child keeps only descriptors 0 and 1 of the two pipes. Were its copy of in[1] left
        // open, the script would hold the write end of its own input and never see it end.
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) {
                ::close(fd);
            }
            // The array borrows the strings of args, which live until execv replaces the process.
            // If execv returns, _exit ends the child without running the parent's exit handlers or
            // flushing its copied stdio buffers.
            std::vector<char *> argv;
            for (const std::string &a : args) {
                argv.push_back(const_cast<char *>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent has just closed the ends the child uses. With out[1] closed here, a script
        // that exits makes read return 0, so read_line fails at once instead of waiting out its
        // limit.
        input_ = in[1];
        output_ = out[0];
    }
    // The pipes are closed first, then the child gets SIGTERM and is waited for, so no zombie
    // stays behind. The wait itself has no time limit.
    ~Script() {
        if (input_ >= 0) {
            ::close(input_);
        }
        if (output_ >= 0) {
            ::close(output_);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            (void)::waitpid(pid_, &status, 0);
        }
    }
    // A copy would close the same descriptors and wait for the same child a second time.
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;

    // True only when one write takes the whole line with its newline; a short write counts as
    // failure. The script throws the text away, so the line serves purely as a start signal.
    bool write_line(const std::string &text) {
        const std::string line = text + "\n";
        return input_ >= 0 && ::write(input_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    // The next line of its output, waited for until the limit.
    bool read_line(std::string *line, std::chrono::seconds limit) {
        // The end is fixed once, so output that arrives in many pieces shares a single limit
        // instead of renewing it with each read.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Text already read is searched before polling, because one read can bring more than
            // one line. A line that is already here is returned even when the limit has passed.
            if (const size_t eol = pending_.find('\n'); eol != std::string::npos) {
                *line = pending_.substr(0, eol);
                pending_.erase(0, eol + 1);
                return true;
            }
            // The cast rounds down, so with less than a millisecond left the count is 0 and the
            // wait is over.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd pfd{output_, POLLIN, 0};
            if (output_ < 0 || left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buf[512];
            const ssize_t n = ::read(output_, buf, sizeof buf);
            // End of output or an error. A last piece without a newline stays in pending_ and is
            // not handed out.
            if (n <= 0) {
                return false;
            }
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

// The copies the Session was handed, with when each came.
struct Copies {
    // Guards times, which the Session's callback appends to while the benchmark waits.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::steady_clock::time_point> times;

    // The count is a total since the start, not a number of new copies. The condition is tested
    // before sleeping, so a copy that came before the call is not missed.
    bool wait_for(size_t count, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return times.size() >= count; });
    }
};

void write_config(const std::string &file) {
    std::ofstream out(file);
    // The script counts the children of the first element in the reply's data, so the items must
    // stand directly under this one root.
    out << "<items xmlns=\"" << LIST_URI << "\">";
    for (int i = 0; i < ENTRIES; i++) {
        out << "<item><name>eth" << i << "</name><description>uplink port " << i << "</description></item>";
    }
    out << "</items>";
}

// Makes a time point comparable with Python's time.monotonic(): on Linux both read the system's
// monotonic clock, so a time printed by the script can be subtracted from one taken here.
double seconds_since_epoch(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Builds the module folder, engine, device and Session in that order, waits for a first copy, then
// lets the script time its get_config and send the edits one by one. A failure before the rounds
// skips the benchmark with its reason.
void BM_AutoconfigRefresh(benchmark::State &state) {
    for (auto _ : state) {
        const tesk_bench::TempFolder dir("autoconfig_bench");
        if (!tesk_bench::use_private_engine_home(dir.path)) {
            state.SkipWithError("no private home folder");
            return;
        }
        // The engine finds ietf-netconf-notifications, which the change events belong to, in its
        // home's module folder at start-up.
        const std::string modules = dir.path + "/modules";
        if (::mkdir(modules.c_str(), 0700) != 0) {
            state.SkipWithError("no module folder");
            return;
        }
        for (const char *file :
             {"ietf-netconf-notifications@2012-02-06.yang", "ietf-netconf@2011-06-01.yang"}) {
            // Both streams are temporaries, so the copy is flushed and closed at the end of the
            // statement, before the engine starts.
            std::ofstream(modules + "/" + file)
                << std::ifstream(tesk_bench::fixture_dir("ietf-all") + "/" + file).rdbuf();
        }
        tesk::Session::_ensureBridges();
        // This form runs the engine on its own I/O thread, so copies can arrive while this thread
        // sleeps in wait_for or read_line.
        const auto engine = tesk_bench::start_engine(true);
        if (!engine) {
            state.SkipWithError("the engine did not start");
            return;
        }
        // One file serves both sides: the engine loads it here and the device gets it as --module.
        const std::string module = dir.path + "/bench-list.yang";
        std::ofstream(module) << LIST_MODULE;
        if (!tesk_bench::load_engine_module(module.c_str())) {
            state.SkipWithError("the list's module did not load");
            return;
        }
        engine->setLogLevel(static_cast<uint32_t>(LOG_DEBUG_NONE));
        const tesk_bench::NcclientSide side = tesk_bench::ncclient_side(dir.path);
        if (side.missing) {
            state.SkipWithError(side.missing);
            return;
        }
        const std::string &python = side.python;
        const std::string &key = side.key;
        const std::string config = dir.path + "/config.xml";
        write_config(config);
        tesk_bench::Device device(config, {"--ssh", "--hostkey", key, "--user", USER, "--password", PASSWORD,
                                           "--features", "writable", "--module", module, "--config-change",
                                           "--sessions", "4", "--lifetime", "1800"});
        const int port = device.port();
        if (port <= 0) {
            state.SkipWithError("the device did not start");
            return;
        }
        tesk::NetconfSessionFactory f(tesk::xstring(USER), tesk::xstring("127.0.0.1"),
                                      static_cast<uint16_t>(port), tesk::xstring("ssh"));
        f.password(tesk::xstring(PASSWORD));
        f.mConnectTimeout = std::chrono::seconds(20);
        // Declared before the session so that it is destroyed after it: the callback holds a
        // reference to copies, also on the early returns below.
        Copies copies;
        std::optional<tesk::Session> session;
        try {
            session.emplace(f);
            // Registered before the commands, so the first copy can't slip by uncounted. The time
            // is taken under the lock and the value itself is not looked at.
            session->addConfigChangeCallback(tesk::config_change_fn_t([&](val_value_t *) {
                const std::lock_guard<std::mutex> guard(copies.mutex);
                copies.times.push_back(std::chrono::steady_clock::now());
                copies.changed.notify_all();
                return true;
            }));
            session->rawCommand(tesk::xstring("$$autoconfig = true"));
            session->rawCommand(tesk::xstring("create-subscription"));
            session->rawCommand(tesk::xstring("update-config"));
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
            return;
        }
        // The first copy answers no edit. Waiting for it here keeps it out of round 0 and keeps
        // the initial fetch from overlapping ncclient's timed get_config.
        if (!copies.wait_for(1, std::chrono::seconds(300))) {
            state.SkipWithError("the first copy never came");
            return;
        }
        // With -c, Python sets sys.argv[0] to "-c", so the port is argv[1] and LIST_URI argv[6].
        // The order must match the indexes in the script.
        Script script({python, "-c", NCCLIENT_SCRIPT, std::to_string(port), USER, PASSWORD,
                       std::to_string(ROUNDS), NCCLIENT_TICK, LIST_URI});
        std::string line;
        double get = -1;
        int entries = 0;
        // A line such as "get 1.250000000 100000" loses its first four characters and yields 1.25
        // and 100000. Another entry count is refused, since a partial reply would give a
        // misleading time to compare with.
        if (!script.read_line(&line, std::chrono::seconds(600)) ||
            !(std::istringstream(line.substr(4)) >> get >> entries) || entries != ENTRIES) {
            state.SkipWithError("ncclient's get_config failed");
            return;
        }
        std::vector<double> refresh;
        std::vector<double> ratios;
        for (int round = 0; round < ROUNDS; round++) {
            // The count so far is also the index of the next copy: with one copy stored, seen is
            // 1, the wait is for a total of 2, and times[1] is read.
            const size_t seen = copies.times.size();
            double sent = 0;
            // The order matters: the script prints its clock only after "go" and just before
            // sending the edit, and the copy is awaited last. The substr drops "edit " in front of
            // the number.
            if (!script.write_line("go") || !script.read_line(&line, std::chrono::seconds(60)) ||
                !(std::istringstream(line.substr(5)) >> sent) ||
                !copies.wait_for(seen + 1, std::chrono::seconds(300))) {
                std::printf("round %d: the new copy never came\n", round);
                // Leaves the loop without skipping the benchmark, so the rounds already measured
                // are still reported.
                break;
            }
            // A further copy could arrive now, and its push_back could move the vector's storage
            // during the read.
            const std::lock_guard<std::mutex> guard(copies.mutex);
            // An edit sent at 100.0 s whose copy came at 101.2 s took 1.2 s; with a get_config of
            // 1.0 s the ratio is 1.2.
            const double took = seconds_since_epoch(copies.times[seen]) - sent;
            refresh.push_back(took);
            ratios.push_back(took / get);
        }
        // Ends the session while copies, the script and the device still exist.
        session.reset();
        if (!ratios.empty()) {
            const double ratio = median_of(ratios);
            std::printf(
                "\n%d entries: edit to new copy %7.1f ms (median of %zu)  ncclient get_config %7.1f ms  "
                "ratio %5.2f  "
                "target <= 1.5: %s\n",
                ENTRIES, median_of(refresh) * 1e3, refresh.size(), get * 1e3, ratio,
                ratio <= 1.5 ? "holds" : "MISSED");
            state.counters["refresh_ratio"] = ratio;
        }
    }
}
// One iteration, because the body runs its own rounds and takes its own times. The framework's
// figure covers the whole set-up too; the result is the printed line and the counter.
BENCHMARK(BM_AutoconfigRefresh)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
