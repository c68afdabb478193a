#include "shell/updater/update_rules.h"

#include <gtest/gtest.h>

// The fixture tables leave trailing fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace volcet::update {
namespace {

const std::vector<std::string> kKeys = platform_keys("linux", "x86_64");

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
    for (const char* bad : {"0.5", "0.5.0.1", "v0.5.0", "01.5.0", "0.5.0-", "0.5.0-01", "a.b.c", "", " 0.5.0"})
        EXPECT_FALSE(parse_version(bad)) << bad;
    EXPECT_EQ(parse_version("0.6.0-beta.1+exp.sha")->text(), "0.6.0-beta.1+exp.sha");
}

TEST(UpdateRules, PublicationDate) {
    for (const char* good : {"2026-12-16T10:00:00Z", "2026-12-16T10:00:00.123+01:00", "2026-02-28 23:59:60-05:30"})
        EXPECT_TRUE(is_rfc3339(good)) << good;
    for (const char* bad : {"yesterday", "2026-12-16", "2026-13-01T00:00:00Z", "2026-12-16T10:00:00", "2026-12-16T24:00:00Z"})
        EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

TEST(UpdateRules, EndpointTemplate) {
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
        if (url) {
            EXPECT_EQ(parse_manifest(json, kKeys).url, url) << json;
        } else {
            EXPECT_THROW(parse_manifest(json, kKeys), std::runtime_error) << json;
        }
    }
}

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
