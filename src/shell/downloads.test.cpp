/*
 * Tests download-name cleanup and collision numbering, with an in-memory set standing in for the
 * folder's contents.
 */
#include "shell/downloads.h"

#include <gtest/gtest.h>

#include <set>

namespace volcet {
namespace {

TEST(DownloadName, KeepsOnlyAPlainFileName) {
    // Each pair is a suggested name and the expected result. Folders, control characters and
    // leading dots are removed, while non-ASCII letters are kept.
    const std::pair<std::string, std::string> cases[] = {
        {"volcet-time-semana.csv", "volcet-time-semana.csv"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"a\\b.csv", "b.csv"},
        {"dos\nlíneas\t.csv", "doslíneas.csv"},
        {"..", "descarga"},
        {"", "descarga"},
        {" . ", "descarga"},
        {"volcet-time-cat-formación.csv", "volcet-time-cat-formación.csv"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safe_download_name(in), out) << in;
}

TEST(DownloadName, NumbersTheNameWhileItIsTaken) {
    std::set<std::filesystem::path> files;
    // Answers from the set, so no real files are created or checked.
    auto taken = [&](const std::filesystem::path& p) { return files.count(p) > 0; };
    std::filesystem::path folder = "/home/ana/Descargas";
    EXPECT_EQ(fresh_download_path(folder, "volcet-time-mes.csv", taken), folder / "volcet-time-mes.csv");
    files.insert(folder / "volcet-time-mes.csv");
    EXPECT_EQ(fresh_download_path(folder, "volcet-time-mes.csv", taken), folder / "volcet-time-mes (1).csv");
    files.insert(folder / "volcet-time-mes (1).csv");
    EXPECT_EQ(fresh_download_path(folder, "volcet-time-mes.csv", taken), folder / "volcet-time-mes (2).csv");
    // A name without an extension is numbered at its end, giving "informe (1)".
    files.insert(folder / "informe");
    EXPECT_EQ(fresh_download_path(folder, "informe", taken), folder / "informe (1)");
}

}  // namespace
}  // namespace volcet
