/*
 * Turns a page's suggested download name into a bare file name, and then finds the first path for
 * it that the `taken` callback reports free.
 */
#include "shell/downloads.h"

namespace volcet {

std::string safe_download_name(std::string_view suggested) {
    // Keeps only what follows the last "/" or "\", so "../../.bashrc" becomes ".bashrc" and
    // "a\b.csv" becomes "b.csv".
    if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested = suggested.substr(slash + 1);
    std::string name;
    for (char c : suggested) {
        auto u = static_cast<unsigned char>(c);
        // Drops control bytes and DEL but keeps bytes 0x80 and up, so UTF-8 names survive.
        if (u >= 0x20 && u != 0x7f) name += c;
    }
    while (!name.empty() && (name.front() == ' ' || name.front() == '.')) name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Removing leading dots turns ".." into empty and ".bashrc" into "bashrc".
    return name.empty() ? "descarga" : name;
}

std::filesystem::path fresh_download_path(const std::filesystem::path& folder, std::string_view name,
                                          const std::function<bool(const std::filesystem::path&)>& taken) {
    std::filesystem::path plain = folder / std::string(name);
    if (!taken(plain)) return plain;
    std::string stem(name), extension;
    // The split is at the last dot, so "a.tar.gz" is numbered as "a.tar (1).gz". A name with no
    // dot, or with a dot only at the start, is numbered at its end.
    if (auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) {
        extension = stem.substr(dot);
        stem.erase(dot);
    }
    // There is no upper bound: the loop ends only when `taken` reports a path free.
    for (unsigned n = 1;; ++n) {
        std::filesystem::path numbered = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!taken(numbered)) return numbered;
    }
}

}  // namespace volcet
