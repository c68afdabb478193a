/*
 * Tests the application-folder walk, the writable-folder probe and the relaunch against real
 * temporary folders. Installed builds a tree with a bundle inside Apps, optionally holding a copy
 * of the probe helper so it can run as its own process. Relaunch writes a shell-script target that
 * records its argument count, each argument and whether descriptor 50 reached it; it then renames
 * the record into place, so the test never reads a half-written record. Cases that need root or
 * the user nobody are skipped without them.
 */
#include "main/update_probe.h"

#include "main/fake_desktop.h"
#include "main/test_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace volcet {
namespace {

using testing::FakeDesktop;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;
namespace fs = std::filesystem;

TEST(UpdateProbe, BundleWalk) {
    struct Case {
        const char* exe;
        std::optional<fs::path> bundle;
    };
    // The walk starts at the executable and goes up, so the lowest exact "app" wins: in
    // "/a/x.app/y.APP/bin/..." the upper-case component is passed over and "/a/x.app" is found;
    // "/opt/volcet.app" is its own folder.
    for (const auto& [exe, bundle] : {
             Case{"/opt/volcet-time.app/bin/volcet-time", fs::path("/opt/volcet-time.app")},
             Case{"/Applications/Volcet Time.app/Contents/MacOS/volcet", fs::path("/Applications/Volcet Time.app")},
             Case{"/a/x.app/y.APP/bin/volcet-time", fs::path("/a/x.app")},
             Case{"/opt/x.app.bak/bin/volcet-time", std::nullopt},
             Case{"/home/ana/build/src/main/volcet-time", std::nullopt},
             Case{"/opt/.app/bin/volcet-time", std::nullopt},
             Case{"/opt/volcet.app", fs::path("/opt/volcet.app")},
             Case{"/a.b.app/bin/x", fs::path("/a.b.app")},
         }) {
        EXPECT_EQ(paquete_app(exe), bundle) << exe;
    }
    EXPECT_EQ(extension(".app"), "");
    EXPECT_EQ(extension("a..app"), "app");
    // The probe goes in the folder's parent and is named from the pid: "/opt/v.app" gives
    // "/opt/.volcet-time-4242".
    EXPECT_EQ(ruta_sonda("/opt/v.app/bin/v", 4242), fs::path("/opt/.volcet-time-4242"));
    EXPECT_EQ(ruta_sonda("/v.app/bin/v", 7), fs::path("/.volcet-time-7"));
}

// An installed layout: <folder>/Apps/volcet-time.app/bin/volcet-time.
struct Installed {
    TempFolder tmp;
    fs::path apps, bundle, exe;
    explicit Installed(const fs::path& program = {}) {
        // The temporary folder starts readable only by its owner; 0755 lets other users such as
        // nobody reach the bundle below it.
        fs::permissions(tmp.path, fs::perms(0755));  // others may walk in
        apps = tmp.path / "Apps";
        bundle = apps / "volcet-time.app";
        exe = bundle / "bin" / "volcet-time";
        fs::create_directories(exe.parent_path());
        // With no program given, the executable is an empty placeholder; otherwise the program is
        // copied in so it can run from inside the bundle.
        if (program.empty())
            write_text(exe, "");
        else
            fs::copy_file(program, exe);
    }
    bool probe_left() const {
        for (auto& e : fs::directory_iterator(apps))
            if (e.path().filename().string().rfind(".volcet-time-", 0) == 0) return true;
        return false;
    }
};

void chown_tree(const fs::path& p, uid_t uid, gid_t gid) {
    ::lchown(p.c_str(), uid, gid);
    for (auto& e : fs::recursive_directory_iterator(p)) ::lchown(e.path().c_str(), uid, gid);
}

TEST(UpdateProbe, OwnBundleInAWritableFolder) {
    Installed app;
    EXPECT_TRUE(actualizable(app.exe, 4242));
    EXPECT_FALSE(app.probe_left());
    // A path with no "app" component has no probe location, so the answer is false and nothing is
    // created.
    EXPECT_FALSE(actualizable(app.tmp.path / "bin" / "volcet-time", 4242));  // not in an application folder

    // A stale probe of the same name is truncated and removed.
    write_text(app.apps / ".volcet-time-4242", "stale");
    // O_TRUNC opens the existing regular file and unlink then removes it, so the answer stays
    // true.
    EXPECT_TRUE(actualizable(app.exe, 4242));
    EXPECT_FALSE(app.probe_left());
}

TEST(UpdateProbe, BundleOfAnotherUser) {
    // Giving files to another user needs root, so other runs skip this case.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the bundle to another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    Installed app;
    chown_tree(app.bundle, nobody->pw_uid, nobody->pw_gid);
    // The probe is created by root, so its owner differs from the folder's owner nobody and the
    // answer is false; the probe is still removed.
    EXPECT_FALSE(actualizable(app.exe, 4242));
    EXPECT_FALSE(app.probe_left());
}

TEST(UpdateProbe, PlantedLinkIsNotFollowed) {
    Installed app;
    fs::path victim = app.tmp.path / "victim";
    write_text(victim, "keep me");
    // O_NOFOLLOW makes the open fail on the link, so the victim keeps its content; the result of
    // actualizable is not checked here.
    fs::create_symlink(victim, app.apps / ".volcet-time-4242");
    actualizable(app.exe, 4242);
    EXPECT_EQ(read_text(victim), "keep me");
}

// Runs the probe helper from inside the bundle, as `nobody` when we are root.
std::string run_helper(const fs::path& exe, bool as_nobody) {
    // setpriv switches to nobody with no supplementary groups, so the folder rights checked are
    // those of an ordinary user; the path is single-quoted for the shell.
    std::string command = as_nobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups -- '" + exe.string() + "'"
                                    : "'" + exe.string() + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return "popen failed";
    char buf[64] = {};
    // Only the first line, at most 63 characters, is read; no output gives an empty string.
    std::string text = std::fgets(buf, sizeof buf, out) ? buf : "";
    ::pclose(out);
    return text;
}

TEST(UpdateProbe, FolderTheUserCannotWrite) {
    const bool root = ::geteuid() == 0;
    const passwd* nobody = ::getpwnam("nobody");
    if (root && (!nobody || std::system("command -v setpriv >/dev/null") != 0))
        GTEST_SKIP() << "needs the user nobody and setpriv to run as a user without rights";
    // The probe helper is copied in as the bundle's executable, so its own /proc/self/exe lies
    // inside the bundle.
    Installed app(VOLCET_PROBE_CHECK);
    if (root) {
        chown_tree(app.bundle, nobody->pw_uid, nobody->pw_gid);  // own bundle, root's folder
        // The same bundle in a folder nobody may write into.
        EXPECT_EQ(run_helper(app.exe, true), "false\n");
        // Control: with the folder writable for them, the answer is yes.
        ::chown(app.apps.c_str(), nobody->pw_uid, nobody->pw_gid);
        // With Apps now owned by nobody, the probe is created as nobody and matches the bundle's
        // owner, so the helper prints true.
        EXPECT_EQ(run_helper(app.exe, true), "true\n");
        EXPECT_FALSE(app.probe_left());
    } else {
        EXPECT_EQ(run_helper(app.exe, false), "true\n");
        // 0555 removes the owner's write permission on Apps, so the probe cannot be created and
        // the helper prints false; restoring 0755 afterwards lets TempFolder remove the tree.
        fs::permissions(app.apps, fs::perms(0555));
        EXPECT_EQ(run_helper(app.exe, false), "false\n");
        fs::permissions(app.apps, fs::perms(0755));
    }
    EXPECT_FALSE(app.probe_left());
}

// --- relaunch ---

struct Relaunch : ::testing::Test {
    TempFolder tmp;
    FakeDesktop desktop;
    // Members are initialised in declaration order, so tmp exists before target and record are
    // built from its path.
    fs::path target = tmp.path / "volcet-time";
    fs::path record = tmp.path / "args";
    void SetUp() override {
        // Records its arguments and whether descriptor 50 leaked into it.
        write_text(target, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; "
                           "if [ -e /proc/$$/fd/50 ]; then echo leaked; fi; } > '" +
                               record.string() + ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() +
                               "'\n");
        fs::permissions(target, fs::perms(0755));
    }
    std::optional<std::string> recorded() {
        // Polls up to 500 × 10 ms = 5 s for the record, because the spawned script runs on its
        // own.
        for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read_text(record);
    }
};

TEST_F(Relaunch, InBackgroundTheNewProcessGetsExactlyTheFlag) {
    // dup2 gives descriptor 50 no close-on-exec flag, so it would reach the script, and add a
    // "leaked" line to the record, unless the spawn closes descriptors from 3 up.
    int leak = ::open("/dev/null", O_RDONLY);  // a descriptor without close-on-exec
    ::dup2(leak, 50);
    reiniciar(desktop, target, true);
    ::close(50);
    ::close(leak);
    EXPECT_EQ(desktop.quits, std::vector<int>{0});
    // Exactly one argument, "--background", and no "leaked" line.
    EXPECT_EQ(recorded(), "1\n[--background]\n");
}

TEST_F(Relaunch, InTheForegroundNoArguments) {
    reiniciar(desktop, target, false);
    EXPECT_EQ(desktop.quits, std::vector<int>{0});
    // Zero arguments: only the count line.
    EXPECT_EQ(recorded(), "0\n");
}

TEST_F(Relaunch, WithoutATargetTheAppOnlyEnds) {
    reiniciar(desktop, std::nullopt, true);
    EXPECT_EQ(desktop.quits, std::vector<int>{0});
}

TEST_F(Relaunch, TheNameIsGivenUpBeforeTheNewProcessAndTakenBackWhenItDidNotStart) {
    reiniciar(desktop, target, true);
    // A successful spawn records only the release; a failed spawn also reclaims; with no target
    // neither step happens.
    EXPECT_EQ(desktop.instance_steps, std::vector<std::string>{"release"});
    FakeDesktop failed;
    ::testing::internal::CaptureStderr();
    // A missing file makes posix_spawn fail, which exercises the reclaim path; the error line is
    // captured and discarded.
    reiniciar(failed, tmp.path / "missing", true);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.instance_steps, (std::vector<std::string>{"release", "reclaim"}));
    FakeDesktop none;
    reiniciar(none, std::nullopt, true);
    EXPECT_TRUE(none.instance_steps.empty());
}

TEST_F(Relaunch, AFailedStartIsReportedAndTheAppKeepsRunning) {
    ::testing::internal::CaptureStderr();
    reiniciar(desktop, tmp.path / "missing", true);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(desktop.quits.empty());
    // Only the prefix is compared, because the text after it comes from strerror.
    const std::string line = "volcet.time: no se pudo arrancar la versión nueva: ";
    EXPECT_EQ(err.substr(0, line.size()), line);
    EXPECT_EQ(err.back(), '\n');
    // The report is exactly one line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(Relaunch, TheCommandReadsItsArgumentFirst) {
    Commands commands;
    register_update_commands(commands, desktop);
    Answer answer;
    // An empty object lacks segundoPlano, so the command fails and the desktop is never asked to
    // quit.
    commands.dispatch("reiniciar", Json::object(), [&](Answer a) { answer = std::move(a); });
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(desktop.quits.empty());
    // actualizable takes no arguments, so the extra field is ignored and the command still
    // succeeds.
    commands.dispatch("actualizable", {{"x", 1}}, [&](Answer a) { answer = std::move(a); });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, false);  // the test binary lives in no application folder
}

}  // namespace
}  // namespace volcet
