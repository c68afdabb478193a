/*
 * Tests package extraction and folder placement using archives built in memory. make_archive turns
 * a list of Item rows into a gzip-compressed pax tar. good_package supplies a valid package
 * holding a program, a relative symbolic link and a hard link. Each test either appends bad
 * entries to that package or replaces it entirely. Extraction tests check what lands on disk and
 * that refused entries leave nothing outside. Placing tests start from an Installed folder and
 * check that it is either replaced whole or left with its old program and nothing else beside it.
 */
#include "shell/updater/install.h"

#include "main/test_folder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// The fixture tables leave trailing fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace volcet::update {
namespace {

namespace fs = std::filesystem;
using volcet::testing::read_text;
using volcet::testing::TempFolder;
using volcet::testing::write_text;

// One archive entry. A non-empty hardlink makes it a hard link in the archive whatever its type,
// and body also sets the size written in the header.
struct Item {
    std::string path;
    unsigned type = AE_IFREG;  // AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO; hard links via `hardlink`
    unsigned perm = 0644;
    std::string body;
    std::string symlink;
    std::string hardlink;
};

// A gzip-compressed tar archive holding exactly these entries.
std::vector<unsigned char> make_archive(const std::vector<Item>& items) {
    // The output goes into a fixed 1 MiB buffer. The writer reports the bytes it filled in `used`,
    // and the vector is cut to that size.
    std::vector<unsigned char> out(1 << 20);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const Item& i : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, i.path.c_str());
        archive_entry_set_filetype(e, i.type);
        archive_entry_set_perm(e, i.perm);
        if (!i.symlink.empty()) archive_entry_set_symlink(e, i.symlink.c_str());
        if (!i.hardlink.empty()) archive_entry_set_hardlink(e, i.hardlink.c_str());
        // The header size must match the bytes written next. Link rows have empty bodies, so their
        // size is 0.
        archive_entry_set_size(e, static_cast<la_int64_t>(i.body.size()));
        archive_write_header(a, e);
        if (!i.body.empty()) archive_write_data(a, i.body.data(), i.body.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

// Every row sits under the single top folder volcet-time.app. `version` sets both the script's
// output and share/version, so tests can tell the new package from the old folder.
std::vector<Item> good_package(const std::string& version = "new") {
    return {
        {"volcet-time.app/", AE_IFDIR, 0755},
        {"volcet-time.app/bin/", AE_IFDIR, 0755},
        {"volcet-time.app/bin/volcet-time", AE_IFREG, 0755, "#!/bin/sh\necho " + version + "\n"},
        {"volcet-time.app/share/", AE_IFDIR, 0755},
        {"volcet-time.app/share/version", AE_IFREG, 0644, version},
        {"volcet-time.app/share/current", AE_IFLNK, 0777, "", "version"},
        {"volcet-time.app/bin/again", AE_IFREG, 0755, "", "", "volcet-time.app/bin/volcet-time"},
    };
}

// Sorted so that comparisons do not depend on the order in which the directory lists its entries.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Checks that the top folder is renamed to out.app, that both kinds of link are recreated, and
// that the final chmod leaves mode 0755.
TEST(Extraction, AGoodPackageLandsInTheNewFolder) {
    TempFolder t;
    extract_package(make_archive(good_package()), t.path / "out.app");
    EXPECT_EQ(read_text(t.path / "out.app/share/version"), "new");
    EXPECT_EQ(fs::read_symlink(t.path / "out.app/share/current"), "version");
    EXPECT_TRUE(fs::equivalent(t.path / "out.app/bin/again", t.path / "out.app/bin/volcet-time"));
    // perms::all masks off the file-type bits before the comparison with 0755.
    EXPECT_EQ(fs::status(t.path / "out.app").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_NO_THROW(check_new_folder(t.path / "out.app"));
}

TEST(Extraction, RefusesEntriesThatLeaveOrAreNotPlainFiles) {
    struct Case {
        const char* what;
        Item bad;
    };
    // Each bad item is appended after a full good package, so the refusal comes only after earlier
    // entries have already been written.
    const std::vector<Case> cases = {
        {"absolute path", {"/tmp/volcet-escape-abs", AE_IFREG, 0644, "x"}},
        {"dot-dot", {"volcet-time.app/../escape", AE_IFREG, 0644, "x"}},
        {"symbolic link out", {"volcet-time.app/share/out", AE_IFLNK, 0777, "", "../../escape"}},
        {"absolute symbolic link", {"volcet-time.app/share/etc", AE_IFLNK, 0777, "", "/etc"}},
        {"hard link out", {"volcet-time.app/share/h", AE_IFREG, 0644, "", "", "../escape"}},
        {"character device", {"volcet-time.app/share/tty", AE_IFCHR, 0644}},
        {"FIFO", {"volcet-time.app/share/fifo", AE_IFIFO, 0644}},
        {"set-user-id", {"volcet-time.app/bin/root", AE_IFREG, 04755, "x"}},
        {"second top folder", {"other.app/bin/volcet-time", AE_IFREG, 0755, "x"}},
        {"file beside the top folder", {"escape", AE_IFREG, 0644, "x"}},
    };
    for (const Case& c : cases) {
        TempFolder t;
        fs::create_directories(t.path / "work");
        std::vector<Item> items = good_package();
        items.push_back(c.bad);
        // The case name streamed after each expectation identifies the failing case in the test
        // output.
        EXPECT_THROW(extract_package(make_archive(items), t.path / "work" / "out.app"), std::runtime_error) << c.what;
        // These three checks run for every case, though each concerns only some of them; for
        // example, the tty check matters for the character-device case.
        EXPECT_FALSE(fs::exists(t.path / "escape")) << c.what;
        EXPECT_FALSE(fs::exists("/tmp/volcet-escape-abs")) << c.what;
        EXPECT_FALSE(fs::exists(t.path / "work" / "out.app" / "share" / "tty")) << c.what;
    }
}

// Each link's text may stay inside on its own while a chain through links
// extracted before it leads out: the links are judged again, followed, once
// the folder is complete.
TEST(Extraction, EveryLinkResolvesInsideTheFolder) {
    struct Case {
        const char* what;
        std::vector<Item> links;
        bool refused;
    };
    // In the first case, "in" resolves through sub/up (which is "..") back to the top folder and
    // reads share/version. In the second case, sub/up/.. climbs one level above the folder. Each
    // link text stays inside when judged alone, so only the check of the finished folder refuses
    // these chains.
    const std::vector<Case> cases = {
        {"a chain that stays inside",
         {{"volcet-time.app/sub/", AE_IFDIR, 0755},
          {"volcet-time.app/sub/up", AE_IFLNK, 0777, "", ".."},
          {"volcet-time.app/in", AE_IFLNK, 0777, "", "sub/up/share/version"}},
         false},
        {"a chain out of the folder",
         {{"volcet-time.app/sub/", AE_IFDIR, 0755},
          {"volcet-time.app/sub/up", AE_IFLNK, 0777, "", ".."},
          {"volcet-time.app/out", AE_IFLNK, 0777, "", "sub/up/.."}},
         true},
        {"a chain out through a folder link",
         {{"volcet-time.app/share/up", AE_IFLNK, 0777, "", ".."},
          {"volcet-time.app/bin/far", AE_IFLNK, 0777, "", "../share/up/.."}},
         true},
        {"a dangling link", {{"volcet-time.app/share/gone", AE_IFLNK, 0777, "", "missing"}}, true},
        {"a loop",
         {{"volcet-time.app/share/a", AE_IFLNK, 0777, "", "b"}, {"volcet-time.app/share/b", AE_IFLNK, 0777, "", "a"}},
         true},
    };
    for (const Case& c : cases) {
        TempFolder t;
        std::vector<Item> items = good_package();
        items.insert(items.end(), c.links.begin(), c.links.end());
        if (c.refused) {
            try {
                extract_package(make_archive(items), t.path / "out.app");
                ADD_FAILURE() << c.what << ": extracted";
            } catch (const std::runtime_error& e) {
                // Both place_entry's link check and check_links_inside mention a symbolic link in
                // their messages. For the dangling and loop cases the message says the link cannot
                // be followed.
                EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << c.what << ": " << e.what();
            }
        } else {
            extract_package(make_archive(items), t.path / "out.app");
            EXPECT_EQ(read_text(t.path / "out.app/in"), "new") << c.what;
        }
    }
}

TEST(Extraction, NotAnArchive) {
    TempFolder t;
    const std::string text = "<html>not a package</html>";
    // Plain text is neither gzip nor tar, so either opening the archive or reading its first
    // header fails, and both paths throw runtime_error.
    EXPECT_THROW(extract_package({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, t.path / "o.app"),
                 std::runtime_error);
}

// Builds an installed folder at Apps/volcet-time.app whose program file holds the text "old".
struct Installed {
    TempFolder t;
    fs::path apps, app;
    Installed() {
        // The 0755 modes on t.path and Apps let the child in the administrator test, running as
        // another user, reach and read the installed folder.
        fs::permissions(t.path, fs::perms(0755));
        apps = t.path / "Apps";
        app = apps / "volcet-time.app";
        fs::create_directories(app / "bin");
        write_text(app / "bin/volcet-time", "old");
        fs::permissions(app / "bin/volcet-time", fs::perms(0755));
        fs::permissions(apps, fs::perms(0755));
    }
};

TEST(Placing, ExchangesTheFolderAndRemovesTheOld) {
    Installed i;
    ASSERT_EQ(place_package(make_archive(good_package()), i.app), Placed::Done);
    EXPECT_EQ(read_text(i.app / "share/version"), "new");
    // Only one name may remain in Apps, which shows that WorkFolder's destructor removed the
    // working folder and the old folder inside it.
    EXPECT_EQ(names_in(i.apps), std::vector<std::string>{"volcet-time.app"}) << "working folder and old folder gone";
}

TEST(Placing, NeverInstallsAFolderWithoutTheProgram) {
    // Four packages without a usable bin/volcet-time: the program is missing, not executable
    // (0644), a folder, or at another path. Each extracts cleanly and is then refused by
    // check_new_folder. The top name x.app does not matter, because the fresh folder takes the
    // installed folder's name.
    for (const std::vector<Item>& items : {
             std::vector<Item>{{"x.app/", AE_IFDIR, 0755}, {"x.app/share/version", AE_IFREG, 0644, "new"}},
             std::vector<Item>{{"x.app/bin/volcet-time", AE_IFREG, 0644, "not executable"}},
             std::vector<Item>{{"x.app/bin/volcet-time/", AE_IFDIR, 0755}},
             std::vector<Item>{{"x.app/Contents/MacOS/volcet-time", AE_IFREG, 0755, "another system"}},
         }) {
        Installed i;
        EXPECT_THROW(place_package(make_archive(items), i.app), std::runtime_error);
        EXPECT_EQ(read_text(i.app / "bin/volcet-time"), "old");
        EXPECT_EQ(names_in(i.apps), std::vector<std::string>{"volcet-time.app"});
    }
}

TEST(Placing, ABadPackageLeavesTheOldFolder) {
    Installed i;
    std::vector<Item> items = good_package();
    // The entry contains ".." parts, so strip_top refuses it. The exception has to leave the old
    // program in place and nothing else beside it.
    items.push_back({"volcet-time.app/../../evil", AE_IFREG, 0644, "x"});
    EXPECT_THROW(place_package(make_archive(items), i.app), std::runtime_error);
    EXPECT_EQ(read_text(i.app / "bin/volcet-time"), "old");
    EXPECT_EQ(names_in(i.apps), std::vector<std::string>{"volcet-time.app"});
}

// Run as another user (or with the folder read-only when not root): the
// folder is not ours to write, so nothing changes and an administrator is needed.
TEST(Placing, AFolderThatIsNotOursNeedsAnAdministrator) {
    Installed i;
    std::vector<unsigned char> package = make_archive(good_package());
    // When not running as root, Apps is made read-only so that mkdtemp fails with EACCES. As root,
    // the mode would not stop the write, so the child drops to uid 65534 instead, for which the
    // root-owned 0755 folder is not writable.
    if (::getuid() != 0) fs::permissions(i.apps, fs::perms(0555));
    // A child process keeps the uid change away from the test runner. Its exit status carries the
    // result: 0 for NeedsAdmin, 1 for Done, 2 for an exception and 3 for a failed privilege drop.
    pid_t child = ::fork();
    if (child == 0) {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        try {
            ::_exit(place_package(package, i.app) == Placed::NeedsAdmin ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Write permission is restored before the assertions so that TempFolder can delete Apps
    // afterwards.
    fs::permissions(i.apps, fs::perms(0755));
    // Any status other than 0 means place_package did not report NeedsAdmin, or the child could
    // not switch user.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text(i.app / "bin/volcet-time"), "old");
    EXPECT_EQ(names_in(i.apps), std::vector<std::string>{"volcet-time.app"});
}

}  // namespace
}  // namespace volcet::update
