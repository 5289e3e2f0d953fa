// Replays a fuzz target's corpus without libFuzzer, so that every build, whatever its compiler,
// runs each saved input once (under the sanitizers of that build).
//
// Usage: <target> PATH...   where each PATH is a corpus folder or a single input file.
// Every input gets a heap block of its exact size, so a read past its end is caught.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Optional, as with libFuzzer: a target that needs set-up before its first input defines it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

namespace fs = std::filesystem;

// The regular files of a folder in name order, or the path itself when it is a file.
bool collect_inputs(const fs::path &path, std::vector<fs::path> &out) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        out.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, ec)) {
        std::fprintf(stderr, "replay: '%s' is neither a corpus folder nor an input file\n", path.c_str());
        return false;
    }
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(path, ec)) {
        if (entry.is_regular_file(ec)) {
            files.push_back(entry.path());
        }
    }
    if (ec) {
        std::fprintf(stderr, "replay: cannot list '%s': %s\n", path.c_str(), ec.message().c_str());
        return false;
    }
    std::sort(files.begin(), files.end());
    out.insert(out.end(), files.begin(), files.end());
    return true;
}

bool replay_one(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot open '%s'\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Named before it runs: a crash report then tells which input it was.
    std::fprintf(stderr, "replay: %s\n", file.c_str());
    const size_t size = bytes.size();
    auto data = std::make_unique<uint8_t[]>(size);
    std::copy(bytes.begin(), bytes.end(), data.get());
    LLVMFuzzerTestOneInput(data.get(), size);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collect_inputs(argv[i], inputs)) {
            return 1;
        }
    }
    // A corpus that replays nothing proves nothing.
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs found\n");
        return 1;
    }
    for (const auto &file : inputs) {
        if (!replay_one(file)) {
            return 1;
        }
    }
    std::printf("replay: %zu inputs run\n", inputs.size());
    return 0;
}
