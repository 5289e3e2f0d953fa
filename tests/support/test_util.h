#pragma once
// Small helpers shared by the SDK tests: byte-string views, whole-file reads and writes,
// scoped environment variables, private temporary folders, allocation balance, log capture and
// the registries a reader or writer of XML stands on.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "def_reg.h"
#include "log.h"
#include "log_host.h"
#include "qmx_mem.h"
#include "srv_install.h"
#include "status.h"
#include "xmlns.h"

namespace tesk_test {

// Short names for the library's casts, for test tables full of literals.
using qmx_text::X;
inline xmlChar *MX(char *s) {
    return to_xml(s);
}
inline std::string S(const xmlChar *s) {
    return s ? to_char(s) : "<null>";
}

// A command line as main() gets it: argv() lists the words and ends with NULL.
struct Argv {
    explicit Argv(std::vector<std::string> args) : store(std::move(args)) {
        for (auto &arg : store) {
            ptrs.push_back(arg.data());
        }
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store.size()); }
    char **argv() { return ptrs.data(); }
    std::vector<std::string> store;
    std::vector<char *> ptrs;
};

// The top of the source tree, which CTest hands every test; the working folder otherwise.
// The flags the kernel shows for the mapping holding addr ("VmFlags:" of /proc/self/smaps,
// two-letter words such as "hg" for a region advised to use huge pages); empty when no mapping
// holds it.
inline std::string vm_flags_of(const void *addr) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(addr);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long lo = 0;
        unsigned long long hi = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &lo, &hi) == 2) {
            inside = at >= lo && at < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return "";
}

inline std::filesystem::path source_root() {
    const char *src = std::getenv("TESK_SOURCE_DIR");
    return src ? std::filesystem::path(src) : std::filesystem::path(".");
}

// The collection of IETF modules the peer tests compile, and the library's own modules.
inline std::filesystem::path ietf_collection_dir() {
    return source_root() / "tests" / "fixtures" / "yang" / "ietf-all";
}
// The single IETF modules the data tests read beside yanglint.
inline std::filesystem::path ietf_fixtures_dir() {
    return source_root() / "tests" / "fixtures" / "yang" / "ietf";
}
inline std::filesystem::path own_modules_dir() {
    return source_root() / "netconf" / "modules";
}

// What write puts on a stream, as a string: write gets a memory stream and the text is taken
// once it is closed.
template <typename Write>
std::string written_text(Write write) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    write(fp);
    std::fclose(fp);
    std::string out(buf ? buf : "", len);
    std::free(buf);
    return out;
}

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the file's content with the text.
inline void write_file(const std::filesystem::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Sets (or, with a null value, clears) an environment variable for one scope.
class EnvGuard {
public:
    EnvGuard(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvGuard() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A private folder under the system temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tesk-test-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) != nullptr) {
            path_ = buf.data();
        } else {
            ADD_FAILURE() << "mkdtemp failed";
        }
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Fails the test when the counted allocations made in its scope are not all freed.
class AllocBalance {
public:
    AllocBalance() : mallocs_(qmx_mem_get_malloc_count()), frees_(qmx_mem_get_free_count()) {}
    ~AllocBalance() { check(); }
    void check() const {
        EXPECT_EQ(qmx_mem_get_malloc_count() - mallocs_, qmx_mem_get_free_count() - frees_)
            << "counted allocations not freed";
    }

private:
    uint32_t mallocs_;
    uint32_t frees_;
};

// Collects what the library logs while in scope, at the given log level, through the
// host output routine; the previous level and routine come back at the end.
class LogCapture {
public:
    explicit LogCapture(log_debug_t level = LOG_DEBUG_DEBUG4) : saved_level_(log_get_log_level()) {
        active() = this;
        log_set_log_level(level);
        log_set_host_output(&LogCapture::sink, &LogCapture::sink);
    }
    ~LogCapture() {
        log_set_host_output(nullptr, nullptr);
        log_set_log_level(saved_level_);
        active() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::string &text() const { return text_; }
    bool contains(const std::string &part) const { return text_.find(part) != std::string::npos; }
    void clear() { text_.clear(); }

private:
    static LogCapture *&active() {
        static LogCapture *current = nullptr;
        return current;
    }
    static void sink(void *, int, int, const char *fmt, va_list args) {
        if (LogCapture *self = active(); self && fmt) {
            self->text_ += log_host_format(fmt, args);
        }
    }

    std::string text_;
    log_debug_t saved_level_;
};

// The definition and namespace registries with the fixed namespaces registered, and the
// server surface's table as start-up installs it; the status of that registration.
inline status_t start_registries() {
    srv_install();
    def_reg_init();
    xmlns_init();
    return xmlns_register_fixed();
}

inline void stop_registries() {
    xmlns_cleanup();
    def_reg_cleanup();
}

// Runs an operation with its nth counted allocation refused, n = 1, 2, ... below limit, until a
// run meets no refusal. make builds what a run works on before the refusal is armed and
// release frees it after; every run gives back what it took, a refused run fails with the
// allocation status and the unrefused one succeeds. Returns the n of the unrefused run (limit
// when every run met a refusal); what names the operation in a failure.
template <typename Make, typename Op, typename Release>
uint32_t sweep_refusals(uint32_t limit, const std::string &what, Make &&make, Op &&op, Release &&release) {
    uint32_t n = 1;
    for (; n < limit; ++n) {
        const uint32_t mallocs = qmx_mem_get_malloc_count();
        const uint32_t frees = qmx_mem_get_free_count();
        auto subject = make();
        qmx_mem_fail_nth(n);
        const status_t res = op(subject);
        const uint32_t refused = qmx_mem_get_injected_count();
        qmx_mem_fail_off();
        release(subject);
        EXPECT_EQ(qmx_mem_get_malloc_count() - mallocs, qmx_mem_get_free_count() - frees)
            << "leak at " << n << " " << what;
        if (refused == 0) {
            EXPECT_EQ(res, NO_ERR) << what;
            break;
        }
        EXPECT_EQ(res, ERR_INT_MALLOC_FAILED) << "allocation " << n << " " << what;
    }
    return n;
}

// The same for an operation that needs nothing built first.
template <typename Op>
uint32_t sweep_refusals(uint32_t limit, const std::string &what, Op &&op) {
    return sweep_refusals(
        limit, what, [] { return 0; }, [&](int) { return op(); }, [](int) {});
}

// Runs write in a child process that may not write a file past 16 bytes: the write must
// report that the file could not be written.
template <typename Write>
void expect_write_refused_past_size_limit(Write &&write) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {};
        getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(write() == ERR_SYS_CANNOT_WRITE_FILE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write failed with " << ERR_SYS_CANNOT_WRITE_FILE;
}

// A stream that fails every write as a full disk does.
inline FILE *full_disk_stream() {
    cookie_io_functions_t io{};
    io.write = [](void *, const char *, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    return fopencookie(nullptr, "w", io);
}

}  // namespace tesk_test
