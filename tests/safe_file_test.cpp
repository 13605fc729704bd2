// Whole-file replacement: the target changes only by a complete commit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "console/safe_file.hpp"

namespace fs = std::filesystem;

namespace {

// Runs safe_file, its stale-file cleanup and open_own_file against a real filesystem. Tests that
// touch files first build a TempDir, which makes a fresh directory the process-wide working
// directory, so the relative names that follow land inside it; it must therefore come before any
// file access. Fixtures are laid down with spit and read back with slurp, and counts of directory
// entries reveal leftover temporaries. The saves go open, write, commit, while leaving the scope
// or calling discard drops the new content.
struct TempDir {
    fs::path old = fs::current_path();
    fs::path dir;
    TempDir() {
        char tmpl[] = "/tmp/safe_file_test.XXXXXX";
        dir = mkdtemp(tmpl);
        fs::current_path(dir);
    }
    ~TempDir() {
        // Step out first, so the process is not left in a working directory that has been removed.
        fs::current_path(old);
        fs::remove_all(dir);
    }
};

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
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
    // The single entry is the target itself, so the commit left no temporary beside it.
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
    // Only the soft limit drops, so restoring it needs no privilege. With SIGXFSZ ignored, writing
    // 19 bytes past a limit of 10 ends in an error instead of killing the process.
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

TEST(SafeFile, TemporaryNamesAreTheirOwn) {
    // A match needs a leading dot, the base, ".tmp-" and exactly six letters or digits: "zzzzz"
    // has five, "zzzzzzz" seven, and "ab-cde" has six characters but one is a hyphen.
    struct Case {
        const char* name;
        const char* base;
        bool ours;
    } cases[] = {
        {".ctx.$$$.tmp-a1B2c3", "ctx.$$$", true},  {".E.1.tmp-zzzzzz", "E.1", true},
        {".E.1.tmp-zzzzz", "E.1", false},          {".E.1.tmp-zzzzzzz", "E.1", false},
        {".E.1.tmp-ab-cde", "E.1", false},         {"E.1.tmp-a1B2c3", "E.1", false},
        {".E.2.tmp-a1B2c3", "E.1", false},         {".E.1.a1B2c3", "E.1", false},
        {"ctx.$$$.a1B2c3", "ctx.$$$", false},      {".ctx.$$$.tmp-a1B2c3.backup", "ctx.$$$", false},
        {".ctx.$$$.tmp-", "ctx.$$$", false},       {".PI.1.tmp-000000", "PI.1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_temporary_of(c.name, c.base), c.ours) << c.name;
}

TEST(SafeFile, ClearsOnlyStaleTemporariesOfItsTargets) {
    TempDir t;
    const char* stale[] = {".ctx.$$$.tmp-a1B2c3", ".E.1.tmp-zzzzzz"};
    // A user's backups and files that only look alike stay.
    const char* kept[] = {"ctx.$$$.backup", "ctx.$$$.save01", "ctx.$$$.before", ".ctx.$$$.tmp-abc",
                          ".other.$$$.tmp-a1B2c3", "E.1.tmp-a1B2c3"};
    for (const char* name : stale) spit(name, "left by a kill");
    for (const char* name : kept) spit(name, "keep");
    // The name fits the temporary pattern, so only its being a directory keeps it from removal.
    fs::create_directory(".E.1.tmp-DIRDIR");
    const char* targets[] = {"ctx.$$$", "E.1", "E.2"};
    clear_stale_temporaries(targets);
    for (const char* name : stale) EXPECT_FALSE(fs::exists(name)) << name;
    for (const char* name : kept) EXPECT_EQ(slurp(name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(".E.1.tmp-DIRDIR"));
}

TEST(SafeFile, LinksAndFifosAtTheNameAreReplacedNotWrittenThrough) {
    TempDir t;
    spit("victim", "keep");
    fs::create_symlink("victim", "soft");
    fs::create_hard_link("victim", "hard");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    for (const char* target : {"soft", "hard", "fifo"}) {
        safe_file f(target);
        ASSERT_TRUE(f.open()) << target;
        f.write("new", 3);
        ASSERT_TRUE(f.commit()) << target;
        // symlink_status does not follow links, so a "soft" that was still a symlink would fail
        // here even though it leads to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << target;
        EXPECT_EQ(slurp(target), "new") << target;
    }
    EXPECT_EQ(slurp("victim"), "keep");
    // The count falls from 2 to 1 because "hard" now names a different file.
    EXPECT_EQ(fs::hard_link_count("victim"), 1u);
}

TEST(SafeFile, NothingIsLeftOfAFileNotCommitted) {
    TempDir t;
    {
        safe_file f("E.1");
        ASSERT_TRUE(f.open());
        f.write("half", 4);
        // E.1 does not exist yet, so the one entry is the temporary.
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
        f.discard();
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 0);
    }
    fs::create_directory("E.2");
    {
        safe_file f("E.2");  // a directory cannot be replaced
        // Opening and writing succeed despite the directory; the conflict surfaces only at commit.
        ASSERT_TRUE(f.open());
        f.write("x", 1);
        EXPECT_FALSE(f.commit());
    }
    EXPECT_TRUE(fs::is_directory("E.2"));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST(SafeFile, OpensOnlyRegularFilesOfTheUser) {
    TempDir t;
    spit("mine", "data");
    fs::create_symlink("mine", "link");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    fs::create_directory("dir");
    own_file f = open_own_file("mine");
    ASSERT_GE(f.fd, 0);
    EXPECT_EQ(f.size, 4);
    // The caller owns the descriptor and closes it.
    close(f.fd);
    for (const char* name : {"link", "fifo", "dir"}) {
        f = open_own_file(name);
        EXPECT_EQ(f.fd, -1) << name;
        EXPECT_TRUE(f.foreign) << name;
    }
    // A missing file is told apart from a refused one: both give fd -1, but here foreign stays
    // false and error holds ENOENT.
    f = open_own_file("none");
    EXPECT_EQ(f.fd, -1);
    EXPECT_FALSE(f.foreign);
    EXPECT_EQ(f.error, ENOENT);
    // Giving a file away takes root, so the ownership check runs only then; "mine" is still a
    // regular file, which leaves its owner as the reason for refusal.
    if (geteuid() == 0) {
        ASSERT_EQ(chown("mine", 12345, 12345), 0);
        f = open_own_file("mine");
        EXPECT_EQ(f.fd, -1);
        EXPECT_TRUE(f.foreign);
    }
}

TEST(SafeFile, NewFileGetsTheUsualMode) {
    TempDir t;
    // The mask is fixed so the expected mode does not depend on the environment: 0666 without 022
    // is 0644. It stays in force through both open and commit.
    const mode_t old_mask = umask(022);
    safe_file f("ctx.$$$");
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.commit());
    umask(old_mask);
    EXPECT_EQ(fs::status("ctx.$$$").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
