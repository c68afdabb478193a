// The web views' downloads: each lands in the person's download folder under
// a fresh name, and the page that started it is told where it went (event
// "descarga", {ruta} or {error}).
#include "shell/downloads.h"
#include "shell/gtk_shell.h"
#include "shell/paths.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <set>
#include <system_error>

namespace volcet {
namespace {

// Shared by every download of the web context: one instance per shell, freed together with the
// context that holds it as object data.
struct Landing {
    GtkShell& shell;
    // Destinations chosen but not yet finished: two quick downloads of one
    // name must not pick the same file before either exists.
    std::set<std::filesystem::path> in_flight;
};

// Object-data key under which each download carries its chosen destination; the path is deleted
// with the download, and on_finished reads it to drop the reservation and to report where the file
// went.
constexpr const char* kPathKey = "volcet-destination";
// Object-data key that marks a failed download, because WebKitGTK emits "finished" after "failed"
// too, and on_finished must not then report a path.
constexpr const char* kFailedKey = "volcet-failed";

// Emits to each window whose web view started the download; a download with no view, or with a
// view that no window owns, reaches no page.
void tell_page(Landing& landing, WebKitDownload* download, const Json& payload) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    for (Window* w : landing.shell.windows()) {
        auto* window = static_cast<GtkWebWindow*>(w);
        if (window->web_view() == view) window->emit("descarga", payload);
    }
}

// Returns TRUE on every path, so the choice made here, or the cancel, stands.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto& landing = *static_cast<Landing*>(data);
    std::filesystem::path folder = download_dir();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A name counts as taken when another unfinished download holds it or anything exists there;
    // symlink_status does not follow links, so a dangling link counts too, and a failed check
    // gives a type other than not_found, which also counts as taken.
    auto taken = [&](const std::filesystem::path& p) {
        std::error_code e;
        return landing.in_flight.count(p) > 0 ||
               std::filesystem::symlink_status(p, e).type() != std::filesystem::file_type::not_found;
    };
    std::filesystem::path destination = fresh_download_path(folder, safe_download_name(suggested ? suggested : ""), taken);
    gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
    // A destination that cannot become a file URI cancels the download; nothing is reserved or
    // stored, so on_finished reports nothing.
    if (!uri) {
        std::fprintf(stderr, "volcet.time: no download address for %s\n", destination.c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    // Reserved before WebKit creates the file, so a second decide-destination in the meantime sees
    // the name taken.
    landing.in_flight.insert(destination);
    g_object_set_data_full(G_OBJECT(download), kPathKey, new std::filesystem::path(destination),
                           [](gpointer p) { delete static_cast<std::filesystem::path*>(p); });
    // With overwrite off, a file that appears at the destination after the check is not replaced.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
    g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
    // A missing error or message still gives the page a text.
    std::string message = error && error->message ? error->message : "download failed";
    std::fprintf(stderr, "volcet.time: download failed: %s\n", message.c_str());
    tell_page(*static_cast<Landing*>(data), download, Json{{"error", message}});
}

// The reservation is released whether the download succeeded or failed; the path is reported only
// without the failed mark.
void on_finished(WebKitDownload* download, gpointer data) {
    auto& landing = *static_cast<Landing*>(data);
    auto* destination = static_cast<std::filesystem::path*>(g_object_get_data(G_OBJECT(download), kPathKey));
    if (destination) landing.in_flight.erase(*destination);
    if (destination && !g_object_get_data(G_OBJECT(download), kFailedKey))
        tell_page(landing, download, Json{{"ruta", destination->string()}});
}

// Every download gets the same three handlers and the one Landing.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), data);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
}

}  // namespace

// The Landing lives as long as the web context through its object data, and the signal handlers
// get its raw pointer.
void land_downloads(GtkShell& shell) {
    auto* landing = new Landing{shell, {}};
    g_object_set_data_full(G_OBJECT(shell.web_context()), "volcet-downloads", landing,
                           [](gpointer p) { delete static_cast<Landing*>(p); });
    g_signal_connect(shell.web_context(), "download-started", G_CALLBACK(on_download_started), landing);
}

}  // namespace volcet
