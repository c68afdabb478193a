/*
 * Table-driven checks of the updater rules: versions, publication dates, package addresses, header
 * names, the endpoint template, manifests, trusted comments and archive entries are each fed good
 * and bad inputs and the outcome is compared. Refusal shows up as a std::runtime_error from
 * parse_manifest and place_entry, and as an empty optional or false from the other readers. kKeys
 * is built once and shared by every manifest case. One test runs its work on an 8 MiB thread stack
 * through on_worker_stack so that very long fields are read at the worker's depth.
 */
#include "shell/updater/update_rules.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <functional>

// The fixture tables leave trailing fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace volcet::update {
namespace {

// Holds "linux-x86_64-app" then "linux-x86_64" (checked in EndpointTemplate); the manifest cases
// rely on that order.
const std::vector<std::string> kKeys = platform_keys("linux", "x86_64");

// Runs `work` on a thread with the update worker's stack: the worker is a
// std::thread, whose stack is the process's stack limit, 8 MiB.
void on_worker_stack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 8 << 20 is 8,388,608 bytes, the 8 MiB the comment above names.
    pthread_attr_setstacksize(&attr, std::size_t(8) << 20);
    pthread_t thread;
    // A captureless lambda converts to the plain function pointer pthread_create needs; the void*
    // argument carries the address of the std::function.
    auto run = [](void* w) -> void* {
        (*static_cast<const std::function<void()>*>(w))();
        return nullptr;
    };
    // pthread_create takes a non-const void*, hence the cast; run only calls the function. On
    // failure ASSERT_EQ records a fatal failure and returns from the helper, so work never runs.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    // Joining before return matters because work usually captures the caller's locals by
    // reference.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Each pair is also checked reversed, so compare must return exactly -1, 0 or 1 here. Examples:
// 0.10.0 > 0.9.9 (numbers, not text), beta.2 < beta.11 (numeric identifiers), "1" < "alpha"
// (numeric below alphanumeric), beta < beta.1 (shorter list first), and builds order too: +2 <
// +10.
TEST(UpdateRules, VersionOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    for (const auto& [a, b, order] : {
             Case{"0.5.0", "0.5.0", 0},
             Case{"0.5.0", "0.5.1", -1},
             Case{"0.10.0", "0.9.9", 1},
             Case{"1.0.0", "0.99.99", 1},
             Case{"0.6.0-beta.1", "0.5.0", 1},
             Case{"0.6.0-beta.1", "0.6.0", -1},
             Case{"0.6.0-alpha", "0.6.0-beta", -1},
             Case{"0.6.0-beta.2", "0.6.0-beta.11", -1},
             Case{"0.6.0-1", "0.6.0-alpha", -1},
             Case{"0.6.0-beta", "0.6.0-beta.1", -1},
             Case{"0.6.0", "0.6.0+build.5", -1},
             Case{"0.6.0+2", "0.6.0+10", -1},
         }) {
        auto x = parse_version(a), y = parse_version(b);
        ASSERT_TRUE(x && y) << a << " " << b;
        EXPECT_EQ(compare(*x, *y), order) << a << " vs " << b;
        EXPECT_EQ(compare(*y, *x), -order) << b << " vs " << a;
    }
}

TEST(UpdateRules, VersionText) {
    // Refused: two or four parts, a "v" prefix, leading zeros in a number or numeric pre-release
    // ("01"), empty identifiers, "_", a second "+", a negative part, and 2^64, one past the
    // largest uint64.
    for (const char* bad : {"0.5", "0.5.0.1", "v0.5.0", "01.5.0", "0.5.0-", "0.5.0-01", "a.b.c", "", " 0.5.0",
                            "0.5.0+", "0.5.0-a..b", "0.5.0-a_b", "0.5.0+a+b", "0.5.0-a.", "0.-5.0",
                            "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_version(bad)) << bad;
    struct Case {
        const char* text;
        std::vector<std::string> pre, build;
    };
    // Build identifiers may keep leading zeros ("01") where pre-release ones may not; text() must
    // give back the input unchanged.
    for (const auto& [text, pre, build] : {
             Case{"0.6.0-beta.1+exp.sha", {"beta", "1"}, {"exp", "sha"}},
             Case{"0.6.0-alpha-1", {"alpha-1"}, {}},
             Case{"0.6.0-0a.0+01.-", {"0a", "0"}, {"01", "-"}},
             Case{"0.6.0+b-1", {}, {"b-1"}},
             Case{"18446744073709551615.0.0", {}, {}},
         }) {
        std::optional<Version> v = parse_version(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->pre, pre) << text;
        EXPECT_EQ(v->build, build) << text;
        EXPECT_EQ(v->text(), text);
    }
}

// Accepted forms include lowercase t and z, a space separator, second 60, year 0000 and offset
// -23:59. Refused: no zone, hour 24, minute 60, second 61, an empty fraction, offsets with minute
// 60, hour 24, one hour digit or seconds, a trailing space, and a three-digit year.
TEST(UpdateRules, PublicationDate) {
    for (const char* good : {"2026-12-16T10:00:00Z", "2026-12-16T10:00:00.123+01:00", "2026-02-28 23:59:60-05:30",
                             "2026-12-16t10:00:00.5z", "0000-01-31T00:00:00.0-23:59"})
        EXPECT_TRUE(is_rfc3339(good)) << good;
    for (const char* bad : {"yesterday", "2026-12-16", "2026-13-01T00:00:00Z", "2026-12-16T10:00:00", "2026-12-16T24:00:00Z",
                            "2026-00-16T10:00:00Z", "2026-12-32T10:00:00Z", "2026-12-16T10:60:00Z", "2026-12-16T10:00:61Z",
                            "2026-12-16T10:00:00.Z", "2026-12-16T10:00:00.", "2026-12-16T10:00:00+01:60",
                            "2026-12-16T10:00:00+24:00", "2026-12-16T10:00:00+1:00", "2026-12-16T10:00:00Z ",
                            "2026-12-16_10:00:00Z", "226-12-16T10:00:00Z", "2026-12-16T10:00:00+01:00:00"})
        EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

TEST(UpdateRules, PackageAddress) {
    // Wraps the url in a top-level manifest; true only when parsing succeeds and returns the url
    // unchanged.
    auto offered = [](const std::string& url) {
        try {
            return parse_manifest(R"({"version":"0.6.0","signature":"s","url":")" + url + R"("})", kKeys).url == url;
        } catch (const std::runtime_error&) {
            return false;
        }
    };
    // Uppercase scheme, a non-numeric port ("h:x"), "@" in the path and non-ASCII host or path
    // pass; user info before the host, spaces, a backslash, ftp and a single slash do not.
    for (const char* good : {"https://h/a", "http://h", "HTTPS://h:8443/a?b#c", "https://h?x", "https://h#f",
                             "https://h:x/a", "https://h/a@b", "https://h\u00e9/\u00e9"})
        EXPECT_TRUE(offered(good)) << good;
    for (const char* bad : {"https://", "https:///a", "https://user@h/a", "https://h/a b", "https://h a/",
                            "https://h/a\\t", "ftp://h/a", "https:/h/a", " https://h/a", "not a url"})
        EXPECT_FALSE(offered(bad)) << bad;
}

TEST(UpdateRules, HeaderNames) {
    // Token characters include the listed symbols; space, ":", newline, non-ASCII and parentheses
    // are refused.
    for (const char* good : {"x-canal", "Accept", "a!#$%&'*+-.^_`|~9"}) EXPECT_TRUE(is_header_name(good)) << good;
    for (const char* bad : {"", "x canal", "x:canal", "x\ncanal", "ca\u00f1al", "(x)"})
        EXPECT_FALSE(is_header_name(bad)) << bad;
}

TEST(UpdateRules, EndpointTemplate) {
    // Only the version is encoded: "+" becomes %2B and the space %20, while target and arch go in
    // as given.
    EXPECT_EQ(endpoint_url("https://h/api/actualizacion/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64",
                           "0.5.0+a b"),
              "https://h/api/actualizacion/linux/x86_64/0.5.0%2Ba%20b");
    EXPECT_EQ(kKeys, (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
}

TEST(UpdateRules, ManifestChoosesThePlatform) {
    struct Case {
        const char* json;
        const char* url;  // null: the manifest is refused
    };
    for (const auto& [json, url] : {
             // The -app entry wins though written second, so the choice follows kKeys, not the
             // JSON order.
             Case{R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://h/b","signature":"s"},
                      "linux-x86_64-app":{"url":"https://h/a","signature":"s"}}})", "https://h/a"},
             Case{R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://h/b","signature":"s"}}})",
                  "https://h/b"},
             Case{R"({"version":"0.6.0","url":"https://h/top","signature":"s","notes":"n",
                      "pub_date":"2026-12-16T10:00:00Z"})", "https://h/top"},
             // Another system or processor only.
             Case{R"({"version":"0.6.0","platforms":{"darwin-x86_64":{"url":"https://h/d","signature":"s"},
                      "linux-aarch64":{"url":"https://h/l","signature":"s"}}})", nullptr},
             Case{R"({"version":"0.6.0","pub_date":"tuesday","url":"https://h/a","signature":"s"})", nullptr},
             Case{R"({"version":"0.6","url":"https://h/a","signature":"s"})", nullptr},
             Case{R"({"url":"https://h/a","signature":"s"})", nullptr},
             Case{R"({"version":"0.6.0","url":"https://h/a"})", nullptr},
             Case{R"({"version":"0.6.0","url":"ftp://h/a","signature":"s"})", nullptr},
             Case{R"({"version":"0.6.0","url":"not a url","signature":"s"})", nullptr},
             Case{R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://h/a","signature":"s"},
                      "windows-x86_64":{"url":"https://h/w"}}})", nullptr},
             Case{R"({"version":"0.6.0","platforms":[]})", nullptr},
             Case{R"({"version":"0.6.0","notes":5,"url":"https://h/a","signature":"s"})", nullptr},
             Case{R"(["0.6.0"])", nullptr},
             Case{R"(<html>)", nullptr},
         }) {
        // A null url marks a case that must throw.
        if (url) {
            EXPECT_EQ(parse_manifest(json, kKeys).url, url) << json;
        } else {
            EXPECT_THROW(parse_manifest(json, kKeys), std::runtime_error) << json;
        }
    }
}

// Whoever answers the endpoint writes these fields: no length of them may
// exhaust the worker's stack, and one far longer than any real value refuses
// the manifest.
TEST(UpdateRules, LongFieldsOnTheWorkersStack) {
    // 60,000 characters is far past any real field, so each case below must be refused with a
    // message naming the field and "too long".
    const std::string many(60000, 'a'), digits(60000, '1');
    on_worker_stack([&] {
        struct Case {
            const char* field;
            std::string json;
        };
        for (const Case& c : {
                 // The last case puts the long text in the host of a platform entry rather than
                 // the path.
                 Case{"version", R"({"version":"0.6.0-)" + many + R"(","url":"https://h/a","signature":"s"})"},
                 Case{"url", R"({"version":"0.6.0","url":"https://h/)" + many + R"(","signature":"s"})"},
                 Case{"pub_date", R"({"version":"0.6.0","pub_date":"2026-12-16T10:00:00.)" + digits +
                                      R"(Z","url":"https://h/a","signature":"s"})"},
                 Case{"url", R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://)" + many +
                                 R"(","signature":"s"}}})"},
             }) {
            try {
                parse_manifest(c.json, kKeys);
                // ADD_FAILURE keeps the loop going, so every oversized field is reported.
                ADD_FAILURE() << c.field << " of 60,000 characters accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("too long"), std::string::npos) << e.what();
            }
        }
        // The readers themselves take any length (the install step's version
        // argument comes to parse_version unbounded).
        std::optional<Version> v = parse_version("0.6.0-" + many + "+" + many);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->pre, std::vector<std::string>{many});
        EXPECT_EQ(v->build, std::vector<std::string>{many});
        EXPECT_FALSE(parse_version("0.6.0-" + many + "."));
        // 60,000 digits overflow uint64, so the major part is refused.
        EXPECT_FALSE(parse_version(digits + ".0.0")) << "out of range";
        EXPECT_TRUE(is_rfc3339("2026-12-16T10:00:00." + digits + "Z"));
        EXPECT_FALSE(is_rfc3339("2026-12-16T10:00:00." + digits + "a"));
        EXPECT_TRUE(is_header_name(many));
    });
}

// A comment without a "version:" field matches any version; a leading "v" on the field's value is
// tolerated, but a build or pre-release suffix breaks the match, and non-semver text like "next"
// must equal exactly.
TEST(UpdateRules, TrustedCommentVersion) {
    struct Case {
        const char* comment;
        const char* version;
        bool matches;
    };
    for (const auto& [comment, version, matches] : {
             Case{"timestamp:1700000000\tfile:volcet-time.tar.gz", "0.6.0", true},
             Case{"timestamp:1700000000\tversion:0.6.0", "0.6.0", true},
             Case{"version:v0.6.0", "0.6.0", true},
             Case{"version:0.6.0+build", "0.6.0", false},
             Case{"version:0.5.9", "0.6.0", false},
             Case{"file:x\tversion:0.6.0-beta.1", "0.6.0", false},
             Case{"version:next", "next", true},
             Case{"version:next", "0.6.0", false},
             Case{"version 0.5.0", "0.6.0", true},  // no "version:" field
         }) {
        EXPECT_EQ(trusted_comment_matches(comment, version), matches) << comment << " / " << version;
    }
}

TEST(UpdateRules, ArchiveEntries) {
    struct Case {
        Entry entry;
        const char* inside;  // null: refused
    };
    const std::vector<Case> cases = {
        {{"volcet-time.app/", EntryType::Directory}, ""},
        {{"volcet-time.app/bin/volcet-time", EntryType::File, 0755}, "bin/volcet-time"},
        {{"./volcet-time.app/bin/", EntryType::Directory, 0755}, "bin"},
        {{"volcet-time.app/lib/libx.so", EntryType::Symlink, 0777, "libx.so.1"}, "lib/libx.so"},
        {{"volcet-time.app/lib/a/up", EntryType::Symlink, 0777, "../../bin/volcet-time"}, "lib/a/up"},
        {{"volcet-time.app/bin/copy", EntryType::Hardlink, 0755, "volcet-time.app/bin/volcet-time"}, "bin/copy"},
        {{"/etc/passwd", EntryType::File}, nullptr},
        {{"volcet-time.app/../../x", EntryType::File}, nullptr},
        {{"volcet-time.app/lib/out", EntryType::Symlink, 0777, "../../x"}, nullptr},
        {{"volcet-time.app/lib/abs", EntryType::Symlink, 0777, "/etc/passwd"}, nullptr},
        {{"volcet-time.app/bin/h", EntryType::Hardlink, 0644, "other.app/x"}, nullptr},
        {{"volcet-time.app/bin/h", EntryType::Hardlink, 0644, "../x"}, nullptr},
        {{"volcet-time.app/dev/sda", EntryType::Other}, nullptr},
        {{"volcet-time.app/bin/su", EntryType::File, 04755}, nullptr},
        {{"volcet-time.app/bin/sg", EntryType::File, 02755}, nullptr},
        {{"other.app/bin/x", EntryType::File}, nullptr},
        {{"README", EntryType::File}, nullptr},
    };
    for (const Case& c : cases) {
        // The top is reset per case so no earlier entry changes how the next is judged.
        std::optional<std::string> top = "volcet-time.app";
        if (c.inside) {
            EXPECT_EQ(place_entry(c.entry, top), c.inside) << c.entry.path;
        } else {
            EXPECT_THROW(place_entry(c.entry, top), std::runtime_error) << c.entry.path;
        }
    }
    // The first entry fixes the top folder.
    std::optional<std::string> top;
    EXPECT_EQ(place_entry({"x.app/bin", EntryType::Directory}, top), "bin");
    EXPECT_EQ(top, "x.app");
}

}  // namespace
}  // namespace volcet::update
