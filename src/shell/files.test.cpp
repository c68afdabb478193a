/*
 * Exercises the file helpers on real entries in a temporary folder: a FIFO, links to a file and to
 * a device, a folder, and files over the size limit. The write and folder tests run under chosen
 * umasks through Umask, so the modes checked cannot come from the umask. Timing checks catch any
 * read that would block.
 */
#include "shell/files.h"

#include "main/test_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace volcet {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

// Permission bits of the entry itself, not of a link's target; 0 when nothing is there.
mode_t mode_of(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs with a given umask, then puts the old one back.
struct Umask {
    mode_t old;
    // ::umask returns the previous mask, which is kept and restored on destruction.
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
};

TEST(Files, ReadsOnlySmallRegularFilesAndNeverBlocks) {
    TempFolder t;
    testing::write_text(t.path / "ok", R"({"puntos_x":1,"puntos_y":2})");
    // 5000 bytes, over the 4096 limit used below.
    testing::write_text(t.path / "big", std::string(5000, ' '));
    ::mkfifo((t.path / "fifo").c_str(), 0600);
    fs::create_symlink(t.path / "ok", t.path / "link");
    // A link to a device is refused through the link; the device itself is refused at the end
    // because it is not a regular file.
    fs::create_symlink("/dev/zero", t.path / "zero");
    fs::create_directory(t.path / "dir");
    struct Case {
        const char* name;
        bool read;
    };
    for (const Case c : {Case{"ok", true}, {"big", false}, {"fifo", false}, {"link", false}, {"zero", false},
                         {"dir", false}, {"missing", false}}) {
        auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(read_small_file(t.path / c.name, 4096).has_value(), c.read) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1)) << c.name;
    }
    EXPECT_EQ(*read_small_file(t.path / "ok", 4096), R"({"puntos_x":1,"puntos_y":2})");
    EXPECT_FALSE(read_small_file("/dev/zero", 4096));
}

TEST(Files, WritesWithItsOwnModeWhateverTheUmaskAndReplacesALinkInsteadOfFollowingIt) {
    // Under umask 077 a mode of 0644 would shrink to 0600 if the umask applied, and under 0
    // nothing is masked, so both masks together show the mode is set explicitly.
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        Umask umask(mask);
        TempFolder t;
        fs::path file = t.path / "widget-pos.json";
        ASSERT_TRUE(write_file_replacing(file, "uno", 0600));
        EXPECT_EQ(mode_of(file), 0600u) << "umask " << mask;
        ASSERT_TRUE(write_file_replacing(t.path / "entry.desktop", "x", 0644));
        EXPECT_EQ(mode_of(t.path / "entry.desktop"), 0644u) << "umask " << mask;

        testing::write_text(t.path / "victim", "intact");
        fs::remove(file);
        // The target becomes a link to another file; the write must replace the link and leave the
        // other file's bytes alone.
        fs::create_symlink(t.path / "victim", file);
        ASSERT_TRUE(write_file_replacing(file, "dos", 0600));
        EXPECT_EQ(*testing::read_text(t.path / "victim"), "intact");
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_EQ(*testing::read_text(file), "dos");
        // Nothing left behind but the two files, the entry and the victim.
        EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator()), 3);
    }
}

TEST(Files, FoldersGetTheirModeWhateverTheUmask) {
    Umask umask(0);
    TempFolder t;
    fs::path deep = t.path / "a" / "b";
    // Creating a/b also creates a, with the same mode.
    ASSERT_TRUE(ensure_folder(deep, 0700, true));
    EXPECT_EQ(mode_of(deep), 0700u);
    EXPECT_EQ(mode_of(t.path / "a"), 0700u);
    fs::create_directory(t.path / "old");
    ::chmod((t.path / "old").c_str(), 0755);
    // An existing folder of this user's goes from 0755 to 0700 when set_existing is true.
    ASSERT_TRUE(ensure_folder(t.path / "old", 0700, true));
    EXPECT_EQ(mode_of(t.path / "old"), 0700u);
    ::chmod((t.path / "old").c_str(), 0750);
    // With set_existing false the existing folder keeps its 0750.
    ASSERT_TRUE(ensure_folder(t.path / "old", 0755, false));
    EXPECT_EQ(mode_of(t.path / "old"), 0750u) << "someone else's folder mode stays";
    testing::write_text(t.path / "file", "");
    // A regular file at the path is not a folder, so the call gives false.
    EXPECT_FALSE(ensure_folder(t.path / "file", 0700, true));
}

}  // namespace
}  // namespace volcet
