/*
 * Tests the compiled-in page bundle against the files on disk under VOLCET_SOURCE_DIR. The
 * resolver table runs paths through answer_request and checks the record, content type and policy.
 * Each record is decompressed and compared byte for byte with its source file. The HTML policy is
 * checked against script hashes computed here with GLib, so a fault in the build's own hashing
 * cannot hide itself. build_csp's merging rules and percent_decode are also tested.
 */
#include "shell/bundle.h"
#include "shell/config.h"
#include "shell/text.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace volcet {
namespace {

// A file that cannot be opened gives an empty string, which the byte test asserts against so that
// a wrong path fails loudly.
std::string read_source(const std::string& relative) {
    std::ifstream in(std::string(VOLCET_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// An implementation of SHA-256 other than the one the build uses.
std::string independent_hash_source(const std::string& bytes) {
    // GLib's digest is 32 bytes, and its base64 is 44 characters (11 groups of 4). With "'sha256-"
    // and the closing quote that makes 8 + 44 + 1 = 53 characters, the length checked for every
    // built-in hash below.
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* b64 = g_base64_encode(digest, length);
    std::string out = "'sha256-" + std::string(b64) + "'";
    g_free(b64);
    return out;
}

// Parsed once during static initialisation, so a configuration that fails to parse ends the
// process before any test runs.
const std::string kStoredCsp = builtin_configuration().csp;

// One resolver row: the requested path, the record key that must answer, and its content type.
// PrintTo makes gtest show only the path when a row fails.
struct Resolution {
    const char* path;
    const char* key;
    const char* content_type;
    friend void PrintTo(const Resolution& r, std::ostream* os) { *os << "\"" << r.path << "\""; }
};

class Resolver : public ::testing::TestWithParam<Resolution> {};

TEST_P(Resolver, AnswersWithTheRightFile) {
    auto r = answer_request(builtin_bundle(), GetParam().path, kStoredCsp);
    ASSERT_TRUE(r) << GetParam().path;
    EXPECT_EQ(r->key, GetParam().key) << GetParam().path;
    EXPECT_EQ(r->content_type, GetParam().content_type) << GetParam().path;
    // A policy must come with exactly the HTML responses and with nothing else.
    EXPECT_EQ(r->csp.has_value(), r->content_type == std::string("text/html"));
}

// "/widget" and "/widget/" reach "/widget.html" through the fallbacks, and "/widget%2Ehtml"
// reaches it by decoding. Folders without their own page, unknown files and undecodable bytes all
// end at "/index.html".
INSTANTIATE_TEST_SUITE_P(
    Table, Resolver,
    ::testing::Values(Resolution{"/", "/index.html", "text/html"},
                      Resolution{"", "/index.html", "text/html"},
                      Resolution{"/index.html", "/index.html", "text/html"},
                      Resolution{"/widget.html", "/widget.html", "text/html"},
                      Resolution{"/widget", "/widget.html", "text/html"},
                      Resolution{"/widget/", "/widget.html", "text/html"},
                      Resolution{"/widget%2Ehtml", "/widget.html", "text/html"},
                      Resolution{"/ds", "/index.html", "text/html"},
                      Resolution{"/ds/", "/index.html", "text/html"},
                      Resolution{"/nowhere/at/all.js", "/index.html", "text/html"},
                      Resolution{"/%FF%FE", "/index.html", "text/html"},
                      Resolution{"/core.js", "/core.js", "text/javascript"},
                      Resolution{"/tema.js", "/tema.js", "text/javascript"},
                      Resolution{"/ds/styles.css", "/ds/styles.css", "text/css"},
                      Resolution{"/ds/fonts/fonts.css", "/ds/fonts/fonts.css", "text/css"},
                      Resolution{"/ds/fonts/inter-latin-500-normal.woff2", "/ds/fonts/inter-latin-500-normal.woff2",
                                 "application/font-woff"}));

TEST(Bundle, HoldsTheSixteenFilesAndGivesBackTheirExactBytes) {
    const auto& bundle = builtin_bundle();
    ASSERT_EQ(bundle.records.size(), 16u);
    for (const auto& record : bundle.records) {
        std::string key(record.key);
        // Font records come from the fontsource package, not app/. substr(9) drops "/ds/fonts", so
        // "/ds/fonts/inter-latin-500-normal.woff2" is read as
        // ".../files/inter-latin-500-normal.woff2".
        std::string source = key.rfind("/ds/fonts/inter-", 0) == 0
                                 ? read_source("node_modules/@fontsource/inter/files" + key.substr(9))
                                 : read_source("app" + key);
        ASSERT_FALSE(source.empty()) << key;
        EXPECT_EQ(brotli_decompress(record.compressed), source) << key;
        // Allows brotli at most 15 bytes of overhead, which matters for already-compressed fonts.
        EXPECT_LT(record.compressed.size(), source.size() + 16) << key;
    }
}

TEST(Policy, HtmlCarriesTheStoredPolicyWithTheFiveScriptHashes) {
    std::string hashes;
    // The order must match the hash order written by bundle_gen, since the expected policy lists
    // the hashes in this order.
    for (const char* script : {"app.js", "core.js", "tema.js", "widget.js", "actualizar.js"})
        hashes += " " + independent_hash_source(read_source(std::string("app/") + script));
    std::string expected = "default-src 'self';style-src 'self' 'unsafe-inline';script-src 'self'" + hashes +
                           ";connect-src 'self' http://127.0.0.1:4317 https://*." VOLCET_FIRM_DOMAIN
                           " https://*." VOLCET_SERVICE_DOMAIN;
    for (const char* page : {"/", "/index.html", "/widget.html"}) {
        auto r = answer_request(builtin_bundle(), page, kStoredCsp);
        ASSERT_TRUE(r && r->csp);
        EXPECT_EQ(*r->csp, expected) << page;
    }
    // Every built-in hash source must have the 53-character form worked out above.
    for (auto h : builtin_bundle().script_hashes) EXPECT_EQ(h.size(), 53u);
}

// 'self' is added to script-src only when it is absent, and the hashes always go after it. Other
// directives keep their place. A policy with no script-src directive is returned unchanged.
TEST(Policy, AddsSelfOnlyWhenMissingAndKeepsOtherDirectives) {
    std::string_view hashes[] = {"'sha256-A'", "'sha256-B'"};
    EXPECT_EQ(build_csp("default-src 'self';script-src 'self';img-src data:", hashes),
              "default-src 'self';script-src 'self' 'sha256-A' 'sha256-B';img-src data:");
    EXPECT_EQ(build_csp("script-src https://x", hashes), "script-src https://x 'self' 'sha256-A' 'sha256-B'");
    EXPECT_EQ(build_csp("default-src 'self'", hashes), "default-src 'self'");
}

// Valid UTF-8 sequences pass through. A lone invalid byte such as %FF becomes U+FFFD (EF BF BD). A
// trailing "%" and a non-hex "%zz" stay as literal text.
TEST(PercentDecoding, ReplacesInvalidUtf8InsteadOfRefusing) {
    EXPECT_EQ(percent_decode("/a%20b"), "/a b");
    EXPECT_EQ(percent_decode("/%C3%B1"), "/\xC3\xB1");
    EXPECT_EQ(percent_decode("/%FF"), "/\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode("/100%"), "/100%");
    EXPECT_EQ(percent_decode("/%zz"), "/%zz");
}

}  // namespace
}  // namespace volcet
