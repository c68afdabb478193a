/*
 * The grant table of builtin_configuration() is checked three ways: grant counts per label, a
 * table of single triples, and a table of links for the opener. The last test checks glob_match on
 * its own. Each parameterized case defines PrintTo, so failures name the triple or the URL.
 */
#include "shell/config.h"

#include <gtest/gtest.h>

namespace volcet {
namespace {

const GrantTable& grants() {
    // The configuration is built once and shared by every test.
    static const Configuration config = builtin_configuration();
    return config.grants;
}

TEST(Grants, ResolveToTheOperationsOfBothSets) {
    // 101 shell operations for both windows plus our credential store's
    // three; the updater's four for the panel alone.
    EXPECT_EQ(grants().count_for("widget"), 101u + 3u);
    EXPECT_EQ(grants().count_for("panel"), 101u + 3u + 4u);
    // A label with no window has no grants.
    EXPECT_EQ(grants().count_for("other"), 0u);
}

struct GrantCase {
    const char* family;
    const char* operation;
    const char* label;
    bool allowed;
    // gtest calls this to name a failing case as family.operation@label.
    friend void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.family << "." << c.operation << "@" << c.label; }
};

class GrantCheck : public ::testing::TestWithParam<GrantCase> {};

TEST_P(GrantCheck, AllowsOnlyWhatIsGranted) {
    const auto& c = GetParam();
    EXPECT_EQ(grants().allows(c.family, c.operation, c.label), c.allowed)
        << c.family << "." << c.operation << " from " << c.label;
}

// The last two cases differ only in letter case and must be refused, since comparison is exact.
INSTANTIATE_TEST_SUITE_P(
    Table, GrantCheck,
    ::testing::Values(GrantCase{"updater", "check", "panel", true}, GrantCase{"updater", "check", "widget", false},
                      GrantCase{"updater", "download-and-install", "panel", true},
                      GrantCase{"window", "show", "widget", true}, GrantCase{"window", "hide", "panel", true},
                      GrantCase{"window", "set-size", "widget", true},
                      GrantCase{"window", "set-always-on-top", "panel", true},
                      GrantCase{"window", "is-visible", "panel", true},
                      GrantCase{"window", "set-position", "panel", false},
                      GrantCase{"window", "set-decorations", "widget", false},
                      GrantCase{"window", "close", "panel", false}, GrantCase{"event", "listen", "widget", true},
                      GrantCase{"opener", "open-url", "widget", true},
                      GrantCase{"autostart", "enable", "widget", true},
                      GrantCase{"credentials", "read", "widget", true},
                      GrantCase{"Window", "show", "panel", false}, GrantCase{"window", "show", "Panel", false}));

struct LinkCase {
    const char* url;
    bool allowed;
    friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << "\"" << c.url << "\""; }
};

class OpenerScope : public ::testing::TestWithParam<LinkCase> {};

TEST_P(OpenerScope, MatchesTheFourPatterns) {
    EXPECT_EQ(grants().opener_allows(GetParam().url), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Table, OpenerScope,
                         ::testing::Values(LinkCase{"https://www.notion.so/page", true},
                                           LinkCase{"http://example.com", true},
                                           LinkCase{"mailto:someone@example.com", true},
                                           LinkCase{"tel:+34600000000", true}, LinkCase{"file:///etc/passwd", false},
                                           LinkCase{"javascript:alert(1)", false},
                                           LinkCase{"volcet://app/index.html", false},
                                           LinkCase{"ftp://example.com", false}, LinkCase{"https:", false},
                                           LinkCase{"", false}, LinkCase{" https://x", false}));

TEST(GlobMatch, StarStandsForAnyText) {
    EXPECT_TRUE(glob_match("a*c", "abbbc"));
    EXPECT_TRUE(glob_match("a*", "a"));
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_FALSE(glob_match("a*c", "abcd"));
    // Trace: the first star skips "x", "b" matches, the second star skips "xx", "b" matches, and
    // the last star absorbs the final "x".
    EXPECT_TRUE(glob_match("*b*b*", "xbxxbx"));
}

}  // namespace
}  // namespace volcet
