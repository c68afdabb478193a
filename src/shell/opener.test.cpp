/*
 * Tests the address check and the reveal check against tables of inputs with their expected
 * answers. Each table row runs through the function, and the text of any failing input is printed.
 * The reveal test builds a real folder tree with links in a temporary folder, so canonical paths
 * resolve the way they would on the desktop.
 */
#include "shell/opener.h"

#include "main/test_folder.h"

#include <gtest/gtest.h>

namespace volcet {
namespace {

TEST(Navigation, OnlyTheAppsOwnOriginAndItsBlobsStayInTheWindow) {
    struct Case {
        const char* url;
        bool stays;
    };
    // Case in the scheme is accepted. Another host, a host that only starts with "app", a user
    // part, a port, or a blob from a foreign or null origin are all rejected.
    const Case cases[] = {
        {"volcet://app/index.html", true},
        {"volcet://app/widget.html?x=1#y", true},
        {"VOLCET://app/", true},
        {"blob:volcet://app/6c1e0b1e-33ad-4d2b-9a0c-3f0f3c1b7d2e", true},
        {"file:///etc/hostname", false},
        {"https://example.org/", false},
        {"http://127.0.0.1:4317/", false},
        {"volcet://other/index.html", false},
        {"volcet://app.evil/", false},
        {"volcet://user@app/", false},
        {"volcet://app:99/", false},
        {"blob:https://example.org/1", false},
        {"blob:null/1", false},
        {"data:text/html,hi", false},
        {"about:blank", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(stays_in_app(c.url, "volcet", "app"), c.stays) << c.url;
}

TEST(Reveal, OnlyExistingFilesInsideTheDownloadFolderAfterLinks) {
    testing::TempFolder t;
    namespace fs = std::filesystem;
    fs::path downloads = t.path / "Descargas";
    fs::create_directories(downloads / "sub");
    testing::write_text(downloads / "horas.csv", "a");
    testing::write_text(downloads / "sub" / "b.csv", "b");
    testing::write_text(t.path / "secret", "s");
    // link-out points from inside to outside. link-in points from outside to a file inside. alias
    // gives a second road to the whole temporary folder.
    fs::create_symlink(t.path / "secret", downloads / "link-out");
    fs::create_symlink(downloads / "horas.csv", t.path / "link-in");
    fs::create_symlink(t.path, t.path / "alias");
    const std::string d = downloads.string();
    struct Case {
        std::string path;
        bool allowed;
    };
    // The folder itself, with or without a slash, a relative path, a missing file, and a sibling
    // folder that shares the name prefix are all refused.
    const Case cases[] = {
        {d + "/horas.csv", true},
        {d + "/sub/b.csv", true},
        {d + "/sub", true},
        {(t.path / "alias" / "Descargas" / "horas.csv").string(), true},
        {(t.path / "link-in").string(), true},  // a link from outside to a file inside
        {d + "/link-out", false},
        {d + "/../secret", false},
        {d + "/nada.csv", false},
        {d, false},
        {d + "/", false},
        {"Descargas/horas.csv", false},
        {"tel:/../../../../root/.ssh/id_rsa", false},
        {"/root/.ssh/id_rsa", false},
        {d + "-otra/x", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(may_reveal(c.path, downloads), c.allowed) << c.path;
    // A download folder that does not exist cannot be made canonical, so nothing may be revealed.
    EXPECT_FALSE(may_reveal(d + "/horas.csv", t.path / "missing"));
}

}  // namespace
}  // namespace volcet
