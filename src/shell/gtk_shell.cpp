/*
 * One shared WebKit context serves both windows, with their data and cache in this app's own
 * folders and the private scheme answered from the page bundle. run creates the windows from an
 * idle callback once the GTK loop is running, then calls setup. Page messages pass through
 * handle_message, which admits only the app's own origin, then go to the command handler or to
 * run_shell_operation. A crash of the shared web process reloads every page once.
 */
#include "shell/gtk_shell.h"

#include "shell/files.h"
#include "shell/paths.h"
#include "shell/platform/activation_x11.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace volcet {
namespace {

// Answers every load of the private scheme from the page bundle.
void serve_from_bundle(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string path;
    // A URI that does not parse leaves the path empty.
    if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr)) {
        path = g_uri_get_path(parsed);
        g_uri_unref(parsed);
    }
    std::optional<PageResponse> page;
    try {
        page = answer_request(shell->bundle(), path, shell->config().csp);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "volcet.time: %s\n", e.what());
    }
    if (!page) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not in the page bundle");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The body moves to the heap and GBytes frees it when its last reference drops, so the stream
    // may outlive this call.
    auto* body = new std::string(std::move(page->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    if (page->csp) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", page->csp->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    // Only this function's references are dropped here.
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Until a desktop credential store is installed.
class NoCredentialStore final : public CredentialStore {
public:
    // Every call fails at once through its reply.
    void read(Reply done) override { done(Answer::failure("no credential store")); }
    void write(std::string, Reply done) override { done(Answer::failure("no credential store")); }
    void remove(Reply done) override { done(Answer::failure("no credential store")); }
};

GdkPixbuf* icon_pixbuf(const Configuration& config) {
    if (config.icon_rgba.empty()) return nullptr;
    // The pixbuf gets its own copy, freed by its destroy callback; the rowstride of icon_size * 4
    // assumes 4 RGBA bytes per pixel and icon_rgba holding icon_size squared such pixels.
    auto* copy = new std::vector<std::uint8_t>(config.icon_rgba);
    return gdk_pixbuf_new_from_data(copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, config.icon_size, config.icon_size,
                                    config.icon_size * 4,
                                    [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                    copy);
}

}  // namespace

// autostart_ is built from config_, which works only because config_ is declared, and so
// initialized, before it.
GtkShell::GtkShell(Configuration config, const Bundle& bundle)
    : config_(std::move(config)),
      bundle_(bundle),
      autostart_(config_.product_name, config_.package_name),
      credentials_(std::make_unique<NoCredentialStore>()) {
    // One data store for both windows, named by the bundle identifier, so the
    // two pages share local storage and broadcast channels across restarts.
    std::string data = data_dir(config_.identifier).string();
    std::string cache = cache_dir(config_.identifier).string();
    // The app's own folders are this user's alone, whatever the umask; WebKit
    // writes inside them.
    ensure_folder(data, 0700, true);
    ensure_folder(cache, 0700, true);
    ensure_folder(config_dir(config_.identifier), 0700, true);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    // The context holds the manager, so the local reference is dropped.
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The handler gets this with no destroy notify; the shell must outlive the context, which the
    // destructor releases last.
    webkit_web_context_register_uri_scheme(context_, kScheme, serve_from_bundle, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    // Connects to the context's download-started, so the context must exist first.
    land_downloads(*this);

    // Asked now, answered while the windows load: the pages' prefers-color-scheme
    // follows GTK's settings, which follow the desktop's preference from here on.
    appearance_ = follow_desktop_appearance();

    if (GdkPixbuf* icon = icon_pixbuf(config_)) {
        // The default icon applies to windows created afterwards; GTK keeps its own reference, so
        // the local one is dropped.
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
}

GtkShell::~GtkShell() {
    // Disconnects the composited-changed handler bound to this before the shell goes away.
    if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, this);
    tray_.reset();  // its handlers reach the windows
    windows_.clear();
    // The context is released only after every window is gone.
    if (context_) g_object_unref(context_);
}

int GtkShell::run(Setup setup) {
    // Carries the shell and setup into the idle callback; the destroy notify deletes it once the
    // source is removed.
    struct Ready {
        GtkShell* shell;
        Setup setup;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* ready = static_cast<Ready*>(p);
            ready->shell->create_windows();
            if (ready->setup) ready->setup(*ready->shell);
            return G_SOURCE_REMOVE;
        },
        new Ready{this, std::move(setup)}, [](gpointer p) { delete static_cast<Ready*>(p); });
    // Blocks until quit(), whose status is then returned.
    gtk_main();
    return exit_status_;
}

void GtkShell::create_windows() {
    // Windows are made in configuration order, so first_web_view() is the first one defined.
    for (const auto& definition : config_.windows) windows_.push_back(std::make_unique<GtkWebWindow>(*this, definition));
    // Transparent windows show black without a compositor: the pages learn
    // when one starts or stops.
    if (GdkScreen* screen = gdk_screen_get_default())
        g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen* s, gpointer self) {
                             bool composited = gdk_screen_is_composited(s);
                             for (auto& w : static_cast<GtkShell*>(self)->windows_) w->composited_changed(composited);
                         }),
                         this);
}

// The first window with that label, or null.
GtkWebWindow* GtkShell::web_window(std::string_view label) {
    for (auto& w : windows_)
        if (w->label() == label) return w.get();
    return nullptr;
}

Window* GtkShell::window(std::string_view label) { return web_window(label); }

std::vector<Window*> GtkShell::windows() {
    std::vector<Window*> out;
    for (auto& w : windows_) out.push_back(w.get());
    return out;
}

Monitor describe_monitor(GdkMonitor* m) {
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    return {{{double(g.x), double(g.y)}, {double(g.width), double(g.height)}}, double(gdk_monitor_get_scale_factor(m))};
}

std::vector<Monitor> GtkShell::monitors() const {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the list is empty.
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
        out.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
    return out;
}

std::optional<Monitor> GtkShell::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // With no primary monitor, the first one stands in for it.
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return std::nullopt;
    return describe_monitor(m);
}

std::optional<Point> GtkShell::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    // The screen argument is null, so only the coordinates are read.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return Point{double(x), double(y)};
}

std::optional<std::filesystem::path> GtkShell::config_folder() const {
    // An empty identifier means no config folder.
    if (config_.identifier.empty()) return std::nullopt;
    return config_dir(config_.identifier);
}

Activation* GtkShell::activation() {
    // The flag makes one attempt only, so a null activation is not retried on every call.
    if (!activation_made_) {
        activation_ = make_x11_activation();
        activation_made_ = true;
    }
    return activation_.get();
}

void GtkShell::quit(int status) {
    exit_status_ = status;
    gtk_main_quit();
}

void GtkShell::web_process_ended(const char* why) {
    if (reload_pending_) return;  // every window of the shared process reports it
    // reload_pages clears this flag, so a later crash reloads the pages again.
    reload_pending_ = true;
    std::fprintf(stderr, "volcet.time: the web process ended (%s); loading the pages again\n", why);
    // The reload runs from the main loop, after the signal handlers that reported the crash have
    // returned.
    g_idle_add(
        [](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->reload_pages();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::reload_pages() {
    reload_pending_ = false;
    for (auto& w : windows_) w->load_page();
}

// Without an instance name, release and reclaim do nothing.
void GtkShell::release_instance() {
    if (instance_) instance_->release();
}

void GtkShell::reclaim_instance() {
    if (instance_) instance_->reclaim();
}

void GtkShell::handle_message(GtkWebWindow& from, const Json& message, Reply reply) {
    // Only pages of our own origin reach the native side.
    if (!from.shows_own_origin() || !message.is_object()) {
        reply(Answer::failure("not allowed"));
        return;
    }
    // A key that is missing or not a string reads as "".
    auto text = [&](const char* key) {
        auto it = message.find(key);
        return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const Json empty = Json::object();
    // Missing args become an empty object; they are not checked to be an object.
    const Json& args = message.contains("args") ? message["args"] : empty;
    std::string kind = text("kind");
    if (kind == "command") {
        std::string name = text("command");
        // With no handler, or one that returns false, a command named x is answered "command x not
        // found".
        if (!commands_ || !commands_(name, args, reply)) reply(Answer::failure("command " + name + " not found"));
    } else if (kind == "operation") {
        run_shell_operation(*this, from, text("family"), text("operation"), args, reply);
    } else {
        reply(Answer::failure("unknown message"));
    }
}

// With no window-event handler, a close request only hides the window, and other events are
// dropped.
void GtkShell::handle_window_event(GtkWebWindow& window, WindowEvent event) {
    if (window_events_) {
        window_events_(window, event);
    } else if (event == WindowEvent::CloseRequested) {
        window.hide();
    }
}

}  // namespace volcet
