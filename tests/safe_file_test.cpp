// Whole-file replacement: the target changes only by a complete commit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "console/safe_file.hpp"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path old = fs::current_path();
    fs::path dir;
    TempDir() {
        char tmpl[] = "/tmp/safe_file_test.XXXXXX";
        dir = mkdtemp(tmpl);
        fs::current_path(dir);
    }
    ~TempDir() {
        fs::current_path(old);
        fs::remove_all(dir);
    }
};

std::string slurp(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const char* name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

TEST(SafeFile, CommitReplacesTheTargetWhole) {
    TempDir t;
    spit("ctx.$$$", "old");
    {
        safe_file f("ctx.$$$");
        ASSERT_TRUE(f.open());
        f.write("new ", 4);
        EXPECT_EQ(slurp("ctx.$$$"), "old");  // untouched until the commit
        f.write("content", 7);
        ASSERT_TRUE(f.commit());
    }
    EXPECT_EQ(slurp("ctx.$$$"), "new content");
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST(SafeFile, AbandonedOrFailedSaveKeepsTheOldFile) {
    TempDir t;
    spit("ctx.$$$", "old");
    {
        safe_file f("ctx.$$$");
        ASSERT_TRUE(f.open());
        f.write("half", 4);
    }  // never committed
    EXPECT_EQ(slurp("ctx.$$$"), "old");

    // A write that the file-size limit cuts short fails the commit.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 10;
    setrlimit(RLIMIT_FSIZE, &small);
    bool committed;
    {
        safe_file f("ctx.$$$");
        ASSERT_TRUE(f.open());
        f.write("more than ten bytes", 19);
        committed = f.commit();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(committed);
    EXPECT_EQ(slurp("ctx.$$$"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST(SafeFile, CommitClearsTemporariesOfKilledSaves) {
    TempDir t;
    for (const char* name : {"ctx.$$$.a1B2c3", "ctx.$$$.zzzzzz"}) spit(name, "left by a kill");
    // Not ours: other names, other lengths, other targets, a directory.
    for (const char* name : {"ctx.$$$.abc", "ctx.$$$.abcdefg", "ctx.$$$.ab-cde", "other.$$$.a1B2c3", "ctx.$$$x"})
        spit(name, "keep");
    fs::create_directory("ctx.$$$.DIRDIR");
    safe_file f("ctx.$$$");
    ASSERT_TRUE(f.open());
    f.write("x", 1);
    ASSERT_TRUE(f.commit());
    EXPECT_FALSE(fs::exists("ctx.$$$.a1B2c3"));
    EXPECT_FALSE(fs::exists("ctx.$$$.zzzzzz"));
    for (const char* name : {"ctx.$$$.abc", "ctx.$$$.abcdefg", "ctx.$$$.ab-cde", "other.$$$.a1B2c3", "ctx.$$$x"})
        EXPECT_TRUE(fs::exists(name)) << name;
    EXPECT_TRUE(fs::is_directory("ctx.$$$.DIRDIR"));
    EXPECT_EQ(slurp("ctx.$$$"), "x");
}

TEST(SafeFile, NewFileGetsTheUsualMode) {
    TempDir t;
    const mode_t old_mask = umask(022);
    safe_file f("ctx.$$$");
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.commit());
    umask(old_mask);
    EXPECT_EQ(fs::status("ctx.$$$").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
