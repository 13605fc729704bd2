// Runs a fuzz target's checks on given files, or on every file of given
// directories, without libFuzzer: the seeds and the inputs of past findings
// become ordinary tests.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// An absolute path comes back unchanged; a relative one is joined to the current directory: from
// /work, seeds/a becomes /work/seeds/a. If getcwd fails, the path stays relative.
std::string absolute(const char* path) {
    if (path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// Appends a file as it is and descends into a directory. A path that stat cannot resolve ends the
// run with status 2, before any input has been tried.
void collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "replay: no such file or directory: %s\n", path.c_str());
        std::exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR* d = opendir(path.c_str());
    if (!d) return;
    std::vector<std::string> names;
    // Skipping names with a leading dot leaves out "." and "..", which would make the recursion
    // endless, and hidden files too.
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    // Closed before recursing, so nested directories never hold more than one stream open.
    closedir(d);
    // readdir promises no order; sorting makes runs repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) collect(path + "/" + n, files);
}

std::vector<std::uint8_t> load(const std::string& path) {
    std::vector<std::uint8_t> data;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::uint8_t buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + got);
    std::fclose(f);
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    // Paths first: the target moves into a directory of its own.
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) collect(absolute(argv[i]), files);
    // Also reached when the given directories hold no files, so an empty seed directory does not
    // pass.
    if (files.empty()) {
        std::fprintf(stderr, "replay: no input given\n");
        return 2;
    }
    LLVMFuzzerInitialize(&argc, &argv);
    for (const std::string& f : files) {
        std::vector<std::uint8_t> data = load(f);
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", f.c_str(), data.size());
        // The result is ignored: a failed check must end the process itself to be noticed.
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    std::printf("replay: %zu inputs checked\n", files.size());
    return 0;
}
