// The self-updater end to end over loopback HTTPS: a test authority, packages
// made with tar and signed with Debian's minisign tool.
#include "shell/updater/updater.h"

#include "main/test_folder.h"
#include "shell/testing/https_server.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace volcet::update {
namespace {

namespace fs = std::filesystem;
using volcet::testing::HttpsServer;
using volcet::testing::read_text;
using volcet::testing::Route;
using volcet::testing::TempFolder;
using volcet::testing::write_text;
using namespace std::chrono_literals;

// The path the settings' template becomes with target linux, arch x86_64 and current version
// 0.5.0.
const char* kEndpointPath = "/api/actualizacion/linux/x86_64/0.5.0";

std::string base64(const std::string& bytes) {
    // The encoded length counts a terminating NUL, which resize then drops.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

void run(const std::string& command) {
    // Output is discarded; a failing ASSERT here returns only from this helper, not from the
    // calling test.
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

struct KeyPair {
    fs::path pub, sec;
};

class SelfUpdaterTest : public ::testing::Test {
protected:
    // Runs once for the whole suite; without minisign, every test in the suite is skipped.
    static void SetUpTestSuite() {
        if (sodium_init() < 0) std::abort();
        if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
        shared_ = new TempFolder();
        // Mode 0755 lets users other than the owner traverse and read the shared keys and
        // packages.
        fs::permissions(shared_->path, fs::perms(0755));
        authority_ = volcet::testing::make_test_authority(shared_->path);
        key_ = make_key("good");
        wrong_key_ = make_key("wrong");
        package_ = make_package("0.6.0");
    }
    static void TearDownTestSuite() { delete shared_; }

    static KeyPair make_key(const std::string& name) {
        KeyPair k{shared_->path / (name + ".pub"), shared_->path / (name + ".key")};
        // -W makes a key without a password, so signing never prompts.
        run("minisign -G -W -p '" + k.pub.string() + "' -s '" + k.sec.string() + "'");
        return k;
    }
    // A package holding volcet-time.app/ with an executable bin/volcet-time,
    // and whatever `more` adds to the folder.
    static fs::path make_package(const std::string& version,
                                 const std::function<void(const fs::path& app)>& more = nullptr) {
        // Each version gets its own staging folder, so packages made in one run do not mix their
        // contents.
        fs::path stage = shared_->path / ("stage-" + version);
        fs::create_directories(stage / "volcet-time.app/bin");
        write_text(stage / "volcet-time.app/bin/volcet-time", "#!/bin/sh\necho " + version + "\n");
        fs::permissions(stage / "volcet-time.app/bin/volcet-time", fs::perms(0755));
        write_text(stage / "volcet-time.app/version", version);
        if (more) more(stage / "volcet-time.app");
        fs::path out = shared_->path / ("volcet-time-" + version + ".tar.gz");
        run("tar -C '" + stage.string() + "' -czf '" + out.string() + "' volcet-time.app");
        return out;
    }
    // The base64 of the signature file, prehashed by default, legacy on request.
    static std::string sign(const fs::path& file, const KeyPair& key, const std::string& trusted, bool legacy = false) {
        fs::path sig = file.string() + ".minisig";
        // Removing any earlier signature file means a failed signing cannot leave a stale one to
        // be read.
        fs::remove(sig);
        // -l makes a legacy signature; -t sets the trusted comment, which the cases vary to test
        // the version check.
        run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" + key.sec.string() + "' -m '" + file.string() +
            "' -x '" + sig.string() + "' -t '" + trusted + "'");
        return base64(*read_text(sig));
    }
    static std::string key_b64(const KeyPair& key) { return base64(*read_text(key.pub)); }

    // Every test starts with an installed folder whose executable contains "old", which is what
    // the failure checks compare against.
    void SetUp() override {
        fs::permissions(folder_.path, fs::perms(0755));
        apps_ = folder_.path / "Apps";
        app_ = apps_ / "volcet-time.app";
        fs::create_directories(app_ / "bin");
        write_text(app_ / "bin/volcet-time", "old");
        fs::permissions(app_ / "bin/volcet-time", fs::perms(0755));
        fs::permissions(apps_, fs::perms(0755));
    }

    Settings settings() const {
        Settings s;
        // The template's placeholders are filled in by endpoint_url to give kEndpointPath.
        s.endpoints = {server_.url("/api/actualizacion/{{target}}/{{arch}}/{{current_version}}")};
        s.pubkey_b64 = key_b64(key_);
        s.current_version = "0.5.0";
        s.arch = "x86_64";
        s.installed_folder = app_;
        s.program = app_ / "bin/volcet-time";
        // A two-second stall limit keeps the stalled-transfer case short.
        s.stall_seconds = 2;
        return s;
    }
    // The default runner returns 127, so any test that reaches the administrator's path fails
    // unless it passes its own runner.
    SelfUpdater updater(AdminRunner admin = [](const std::vector<std::string>&) { return 127; }) const {
        return SelfUpdater(settings(), make_curl_transport(authority_.ca_cert), std::move(admin));
    }
    void offer(const std::string& version, const std::string& signature, const std::string& package_path = "/pkg") {
        // Answers with a manifest whose only platform entry is linux-x86_64, pointing at
        // package_path on the same server.
        server_.route(kEndpointPath,
                      {200, R"({"version":")" + version + R"(","pub_date":"2026-12-16T10:00:00Z","platforms":{)"
                                R"("linux-x86_64":{"url":")" + server_.url(package_path) + R"(","signature":")" +
                                signature + R"("}}})"});
    }
    void serve_package(const fs::path& file, const std::string& path = "/pkg") {
        server_.route(path, {200, *read_text(file), "application/octet-stream"});
    }

    // Built once in SetUpTestSuite and shared by every test in the suite.
    static inline TempFolder* shared_ = nullptr;
    static inline volcet::testing::TestAuthority authority_;
    static inline KeyPair key_, wrong_key_;
    static inline fs::path package_;

    // Each test gets its own server, which the transport trusts through the test authority's
    // certificate.
    HttpsServer server_{authority_};
    TempFolder folder_;
    fs::path apps_, app_;
    // A header the tests expect to reach both the manifest and the package requests unchanged.
    const Headers canal_{{"x-canal", "prueba"}};
};

TEST_F(SelfUpdaterTest, CheckAnswers) {
    struct Case {
        Route answer;
        const char* offered;  // "": no update; null: the check fails
    };
    const std::string entry = R"({"url":"https://127.0.0.1/p","signature":"c2ln"})";
    // Expected results: 204 gives no update; 0.5.0 equals the running version and 0.4.9 is older,
    // so neither is offered; 0.6.0-beta.1 is newer; 201 counts as success for a manifest without
    // platforms; a manifest with only aarch64, a bad pub_date or HTML throws; 500, 404 and 301
    // throw because there is no other endpoint.
    const std::vector<Case> cases = {
        {{204, ""}, ""},
        {{200, R"({"version":"0.5.0","platforms":{"linux-x86_64":)" + entry + "}}"}, ""},
        {{200, R"({"version":"0.4.9","url":"https://127.0.0.1/p","signature":"c2ln"})"}, ""},
        {{200, R"({"version":"0.6.0-beta.1","platforms":{"linux-x86_64":)" + entry + "}}"}, "0.6.0-beta.1"},
        {{201, R"({"version":"0.6.0","url":"https://127.0.0.1/p","signature":"c2ln"})"}, "0.6.0"},
        {{200, R"({"version":"0.6.0","platforms":{"linux-aarch64":)" + entry + "}}"}, nullptr},
        {{200, R"({"version":"0.6.0","pub_date":"lunes","url":"https://127.0.0.1/p","signature":"c2ln"})"}, nullptr},
        {{200, "<html>hola</html>", "text/html"}, nullptr},
        {{500, "{}"}, nullptr},
        {{404, "{}"}, nullptr},
        {{301, ""}, nullptr},
    };
    for (const Case& c : cases) {
        server_.route(kEndpointPath, c.answer);
        // A new updater for each case, so no offer carries over between cases.
        SelfUpdater u = updater();
        if (!c.offered) {
            EXPECT_THROW(u.check(canal_, 30000ms), std::runtime_error) << c.answer.body;
            continue;
        }
        std::optional<Offer> offer = u.check(canal_, 30000ms);
        if (*c.offered) {
            ASSERT_TRUE(offer) << c.answer.body;
            EXPECT_EQ(offer->version, c.offered);
        } else {
            EXPECT_FALSE(offer) << c.answer.body;
        }
    }
    // What the endpoint saw: the filled-in path, the channel, JSON wanted.
    std::vector<volcet::testing::SeenRequest> seen = server_.requests();
    ASSERT_FALSE(seen.empty());
    // The first request shows the template filled in and the caller's header passed through with
    // JSON asked for.
    EXPECT_EQ(seen.front().path, kEndpointPath);
    EXPECT_EQ(seen.front().headers["x-canal"], "prueba");
    EXPECT_EQ(seen.front().headers["accept"], "application/json");
    EXPECT_EQ(seen.front().headers.count("authorization"), 0u);
}

TEST_F(SelfUpdaterTest, TheServerMustBeTrusted) {
    server_.route(kEndpointPath, {204, ""});
    // Without the test authority's certificate the handshake fails, so the handler never records a
    // request.
    SelfUpdater untrusting(settings(), make_curl_transport(), [](const std::vector<std::string>&) { return 1; });
    EXPECT_THROW(untrusting.check(canal_, 30000ms), std::runtime_error);
    EXPECT_TRUE(server_.requests().empty()) << "no request passes an unverified TLS handshake";
}

TEST_F(SelfUpdaterTest, CheckTimesOut) {
    server_.route(kEndpointPath, {200, R"({"version":"0.6.0"})", "application/json", 3});
    SelfUpdater u = updater();
    auto start = std::chrono::steady_clock::now();
    // A 500 ms limit must end the check well within five seconds.
    EXPECT_THROW(u.check(canal_, 500ms), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(SelfUpdaterTest, DownloadsVerifiesAndInstallsBothSignatureForms) {
    for (bool legacy : {false, true}) {
        // Calls SetUp again and removes the version file, so each signature form installs onto a
        // fresh old folder.
        SetUp();
        fs::remove_all(app_ / "version");
        write_text(app_ / "bin/volcet-time", "old");
        // The trusted comment carries version:0.6.0, which verification matches against the
        // offered version.
        offer("0.6.0", sign(package_, key_, "timestamp:1\tfile:volcet-time.tar.gz\tversion:0.6.0", legacy));
        serve_package(package_);
        SelfUpdater u = updater();
        std::optional<Offer> o = u.check(canal_, 30000ms);
        ASSERT_TRUE(o);
        u.download(o->id);
        // Download alone must not touch the installed folder.
        EXPECT_EQ(read_text(app_ / "bin/volcet-time"), "old") << "downloading installs nothing";
        u.install(o->id);
        EXPECT_EQ(read_text(app_ / "version"), "0.6.0") << (legacy ? "legacy" : "prehashed");
        std::vector<std::string> names;
        // Only the app folder remains in Apps, so no working or backup folder is left beside it.
        for (const auto& e : fs::directory_iterator(apps_)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"volcet-time.app"});
        auto seen = server_.requests();
        EXPECT_EQ(seen.back().path, "/pkg");
        EXPECT_EQ(seen.back().headers["x-canal"], "prueba");
        EXPECT_EQ(seen.back().headers["accept"], "application/octet-stream");
    }
}

TEST_F(SelfUpdaterTest, DownloadFailuresInstallNothing) {
    struct Case {
        const char* what;
        std::string signature;
        Route package;
        // Defaults to the same 512 MiB limit as Settings; the "too large" case lowers it to 64
        // bytes.
        std::size_t max_bytes = std::size_t(512) << 20;
    };
    const std::string body = *read_text(package_);
    const std::string good = sign(package_, key_, "version:0.6.0");
    // Signed with the right key, but the server sends the 0.6.0 body, so the signature does not
    // match the bytes.
    fs::path other = make_package("0.6.1");
    const std::vector<Case> cases = {
        {"another key", sign(package_, wrong_key_, "version:0.6.0"), {200, body, "application/octet-stream"}},
        {"another version in the trusted comment", sign(package_, key_, "version:0.5.9"),
         {200, body, "application/octet-stream"}},
        {"another package", sign(other, key_, "version:0.6.0"), {200, body, "application/octet-stream"}},
        {"not a signature", base64("hello"), {200, body, "application/octet-stream"}},
        {"package missing", good, {404, "gone", "text/plain"}},
        {"broken transfer", good, {200, body, "application/octet-stream", -1, 100}},
        {"stalled transfer", good, {200, body, "application/octet-stream", 100}},
        {"too large", good, {200, body, "application/octet-stream"}, 64},
    };
    for (const Case& c : cases) {
        offer("0.6.0", c.signature);
        server_.route("/pkg", c.package);
        Settings s = settings();
        s.max_package_bytes = c.max_bytes;
        // A runner returning 1, so an install that somehow reached the administrator's path would
        // still fail.
        SelfUpdater u(s, make_curl_transport(authority_.ca_cert), [](const std::vector<std::string>&) { return 1; });
        std::optional<Offer> o = u.check(canal_, 30000ms);
        ASSERT_TRUE(o) << c.what;
        auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(u.download(o->id), std::runtime_error) << c.what;
        // Both stalled and broken transfers must fail within ten seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.what;
        // The failed download stored nothing, so install refuses with "not downloaded".
        EXPECT_THROW(u.install(o->id), std::runtime_error) << c.what << ": nothing downloaded to install";
        EXPECT_EQ(read_text(app_ / "bin/volcet-time"), "old") << c.what;
    }
}

// Well signed, every entry's name inside the folder, yet `out` leads through
// `sub/up` to the folder's parent: refused, the old folder stays.
TEST_F(SelfUpdaterTest, APackageWhoseLinksLeadOutIsRefused) {
    // Each entry's name stays inside the folder, but following sub/up then .. from out leads above
    // the app folder.
    fs::path package = make_package("0.7.0", [](const fs::path& app) {
        fs::create_directories(app / "sub");
        fs::create_symlink("..", app / "sub/up");
        fs::create_symlink("sub/up/..", app / "out");
    });
    offer("0.7.0", sign(package, key_, "version:0.7.0"));
    serve_package(package);
    SelfUpdater u = updater();
    std::optional<Offer> o = u.check(canal_, 30000ms);
    ASSERT_TRUE(o);
    u.download(o->id);
    try {
        u.install(o->id);
        ADD_FAILURE() << "installed";
    } catch (const std::runtime_error& e) {
        // The refusal must name the symbolic link as its reason.
        EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_text(app_ / "bin/volcet-time"), "old");
    EXPECT_FALSE(fs::exists(app_ / "out"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(apps_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"volcet-time.app"}) << "no working folder left";
}

// The folder is not ours to write: the program's own install step runs as
// an administrator on a private copy and verifies it again.
class AdminInstall : public SelfUpdaterTest {
protected:
    // Makes the folder unwritable for this process until the runner acts as the administrator.
    struct AsOtherUser {
        const fs::path& apps;
        // As root, drops the effective ids to 65534; setegid comes first because once the
        // effective uid is not root, changing the gid would fail.
        explicit AsOtherUser(const fs::path& a) : apps(a) {
            if (::getuid() == 0) {
                EXPECT_EQ(::setegid(65534), 0);
                EXPECT_EQ(::seteuid(65534), 0);
            } else {
                // Without root, removing the write bit from Apps makes place_package unable to
                // write there.
                fs::permissions(apps, fs::perms(0555));
            }
        }
        // Restores access on every way out, so later tests and cleanup can write to the folder.
        ~AsOtherUser() { as_admin(); }
        void as_admin() {
            if (::getuid() == 0) {
                // seteuid(0) comes first to regain privilege, which then lets setegid(0) succeed.
                EXPECT_EQ(::seteuid(0), 0);
                EXPECT_EQ(::setegid(0), 0);
            } else {
                fs::permissions(apps, fs::perms(0755));
            }
        }
        void as_user() {
            if (::getuid() == 0) {
                EXPECT_EQ(::setegid(65534), 0);
                EXPECT_EQ(::seteuid(65534), 0);
            } else {
                fs::permissions(apps, fs::perms(0555));
            }
        }
    };

    // Puts the private copy in a world-writable temporary folder so the test can check afterwards
    // that it was removed.
    void install_with(std::function<int(const std::vector<std::string>&, AsOtherUser&)> admin) {
        offer("0.6.0", sign(package_, key_, "version:0.6.0"));
        serve_package(package_);
        TempFolder runtime;
        fs::permissions(runtime.path, fs::perms(0777));
        ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
        // Still null when the updater is built; the runner dereferences it only during install,
        // after it has been set.
        AsOtherUser* who = nullptr;
        SelfUpdater u(settings(), make_curl_transport(authority_.ca_cert),
                      [&](const std::vector<std::string>& argv) { return admin(argv, *who); });
        std::optional<Offer> o = u.check(canal_, 30000ms);
        ASSERT_TRUE(o);
        u.download(o->id);
        {
            // The scope ends the other-user state before the runtime folder is inspected.
            AsOtherUser user(apps_);
            who = &user;
            try {
                u.install(o->id);
                installed_ = true;
            } catch (const std::exception& e) {
                failure_ = e.what();
            }
        }
        ::unsetenv("XDG_RUNTIME_DIR");
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(runtime.path)) left.push_back(e.path().string());
        // Shows that install's cleanup removed the private folder whether the step succeeded or
        // failed.
        EXPECT_TRUE(left.empty()) << "the private copy is removed";
    }
    bool installed_ = false;
    std::string failure_;
};

TEST_F(AdminInstall, TheInstallStepVerifiesAndPlaces) {
    std::vector<std::string> asked;
    install_with([&](const std::vector<std::string>& argv, AsOtherUser& who) {
        asked = argv;
        who.as_admin();
        // Takes the file, signature and version from argv; the key and running version come from
        // the test, as the step receives them separately.
        int status = run_install_step(argv.at(2), argv.at(3), argv.at(4), key_b64(key_), "0.5.0", app_);
        who.as_user();
        return status;
    });
    EXPECT_TRUE(installed_) << failure_;
    // Expects exactly the program, the flag, the copy's path, the signature and the version.
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked[0], (app_ / "bin/volcet-time").string());
    EXPECT_EQ(asked[1], kInstallStepFlag);
    EXPECT_EQ(asked[4], "0.6.0");
    EXPECT_EQ(read_text(app_ / "version"), "0.6.0");
}

TEST_F(AdminInstall, DeclinedOrTamperedLeavesTheOldVersion) {
    // The person declines (pkexec's status 126), or no agent answers (127).
    for (int refusal : {126, 127}) {
        // pkexec's statuses for a declined request (126) and a missing agent (127) must both give
        // an error that mentions the administrator.
        install_with([&](const std::vector<std::string>&, AsOtherUser&) { return refusal; });
        EXPECT_FALSE(installed_);
        EXPECT_NE(failure_.find("administrator"), std::string::npos) << failure_;
        EXPECT_EQ(read_text(app_ / "bin/volcet-time"), "old");
    }
    // The copy changed between the user's check and the administrator's step.
    install_with([&](const std::vector<std::string>& argv, AsOtherUser& who) {
        std::string bytes = *read_text(argv.at(2));
        // Flips one bit in the middle of the private copy, so the step's own verification of the
        // bytes it reads fails.
        bytes[bytes.size() / 2] ^= 1;
        write_text(argv.at(2), bytes);
        who.as_admin();
        int status = run_install_step(argv.at(2), argv.at(3), argv.at(4), key_b64(key_), "0.5.0", app_);
        who.as_user();
        return status;
    });
    EXPECT_FALSE(installed_);
    EXPECT_EQ(read_text(app_ / "bin/volcet-time"), "old");
    // An older version, however well signed, is not installed by the step.
    fs::path old = make_package("0.4.0");
    std::string sig = sign(old, key_, "version:0.4.0");
    // Called directly with a well-signed 0.4.0 package while 0.5.0 runs: the step returns 1 before
    // reading the file.
    EXPECT_EQ(run_install_step(old, sig, "0.4.0", key_b64(key_), "0.5.0", app_), 1);
    EXPECT_EQ(read_text(app_ / "bin/volcet-time"), "old");
}

}  // namespace
}  // namespace volcet::update
