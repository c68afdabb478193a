#include "shell/embedded.h"
#include "shell/gtk_shell.h"
#include "shell/opener.h"
#include "shell/x11_limits.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>

namespace volcet {
namespace {

// Page timers keep their rate in hidden windows: the store's minute timer
// and idle poll must run while the windows are hidden.
void disable_timer_throttling(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        std::string_view id = webkit_feature_get_identifier(feature);
        if (id == "DOMTimersThrottling" || id == "HiddenPageDOMTimerThrottling" ||
            id == "HiddenPageDOMTimerThrottlingAutoIncreases")
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

guint32 server_time(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
    return GDK_CURRENT_TIME;
}

// A click on a link that targets a new window, or made with Control or Shift
// held, whose scheme the system should handle, goes to the default handler.
bool hand_link_to_system(WebKitPolicyDecisionType type, WebKitNavigationAction* action) {
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    guint button = webkit_navigation_action_get_mouse_button(action);
    if (button != 0 && button != 1) return false;
    if (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) return false;
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    bool held = modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    if (!new_window && !held) return false;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_external_link_scheme(uri)) return false;
    try {
        open_with_default_handler(uri);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "volcet.time: %s\n", e.what());
    }
    return true;
}

bool is_own_address(const char* uri) { return uri && stays_in_app(uri, kScheme, kHost); }

// The pages never leave the app's own origin: a dropped file or link, or any
// navigation elsewhere, is refused (the bridge and the store live in our
// pages). The app's own blob addresses are downloads, never shown in place.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (uri && g_str_has_prefix(uri, "blob:") && is_own_address(uri)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    if (hand_link_to_system(type, action)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        !is_own_address(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// No page opens windows of its own.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A page's pending answer. It may be given later, from any thread: it is
// handed to the page on the main thread, once.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    void deliver(const Answer& a) const {
        Json out = a.ok ? Json{{"ok", true}, {"value", a.value}} : Json{{"ok", false}, {"error", a.value}};
        std::string text = out.dump(-1, ' ', false, Json::error_handler_t::replace);
        JSCValue* result = jsc_value_new_from_json(context, text.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
    }
};

Reply reply_on_main_thread(std::shared_ptr<PendingReply> pending) {
    return [pending](Answer a) {
        if (g_main_context_is_owner(g_main_context_default())) {
            pending->deliver(a);
            return;
        }
        using Job = std::pair<std::shared_ptr<PendingReply>, Answer>;
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                auto* job = static_cast<Job*>(p);
                job->first->deliver(job->second);
                return G_SOURCE_REMOVE;
            },
            new Job(pending, std::move(a)), [](gpointer p) { delete static_cast<Job*>(p); });
    };
}

}  // namespace

gboolean GtkWebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    Reply answer = reply_on_main_thread(std::make_shared<PendingReply>(reply, jsc_value_get_context(value)));
    Json message;
    if (char* text = jsc_value_to_json(value, 0)) {
        message = Json::parse(text, nullptr, false);
        g_free(text);
    }
    window->shell_.handle_message(*window, message, answer);
    return TRUE;
}

GtkWebWindow::GtkWebWindow(GtkShell& shell, const WindowDefinition& d) : shell_(shell), definition_(d) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, d.title.c_str());
    gtk_window_set_role(w, d.label.c_str());
    gtk_window_set_default_size(w, static_cast<int>(std::lround(d.width)), static_cast<int>(std::lround(d.height)));
    if (d.min_width || d.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(std::lround(d.min_width.value_or(0)));
        hints.min_height = static_cast<int>(std::lround(d.min_height.value_or(0)));
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (d.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(w, d.resizable);
    gtk_window_set_decorated(w, d.decorations);
    gtk_window_set_keep_above(w, d.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, d.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, d.skip_taskbar);
    if (!d.focus) {
        gtk_window_set_focus_on_map(w, FALSE);
        gtk_window_set_accept_focus(w, FALSE);
    }
    if (d.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
        gtk_widget_set_app_paintable(window_, TRUE);
    }

    content_ = webkit_user_content_manager_new();
    install_bridge(gdk_screen_is_composited(gtk_widget_get_screen(window_)));
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "volcet", nullptr);
    g_signal_connect(content_, "script-message-with-reply-received::volcet", G_CALLBACK(on_script_message), this);

    WebKitSettings* settings = webkit_settings_new();
    // Hidden pages keep their timers: the widget's clock runs while only the panel shows.
    if (d.background_throttling == "disabled") disable_timer_throttling(settings);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A page that changes a text a second paints cheapest straight into its
    // window: the compositor's GL path costs far more per frame on a
    // software-rendered display. A see-through window keeps that path: painted
    // straight in, each update is laid over the old pixels, so a translucent
    // or cleared part of the page would darken or keep what was there.
    if (!d.transparent)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Every window after the first shares the first one's web process: the pages
    // then see each other's local-storage writes at once, which the shared
    // queue's read-modify-write needs (separate processes see them late).
    WebKitWebView* first = shell.first_web_view();
    view_ = WEBKIT_WEB_VIEW(first ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager",
                                                 content_, "settings", settings, nullptr)
                                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(),
                                                 "user-content-manager", content_, "settings", settings, nullptr));
    g_object_unref(settings);
    if (d.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    if (!d.resizable)
        gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(std::lround(d.width)),
                                    static_cast<int>(std::lround(d.height)));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                         // Ended by the program itself (never, but at the way out): nothing to mend.
                         if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                         auto* window = static_cast<GtkWebWindow*>(self);
                         window->shell_.web_process_ended(
                             reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "over its memory limit" : "crashed");
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* window = static_cast<GtkWebWindow*>(self);
                         window->shell_.handle_window_event(*window, WindowEvent::CloseRequested);
                         return TRUE;  // never destroyed while the process runs
                     }),
                     this);
    g_signal_connect(window_, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean {
                         auto* window = static_cast<GtkWebWindow*>(self);
                         Point now = window->position();
                         if (now != window->last_position_) {
                             window->last_position_ = now;
                             window->shell_.handle_window_event(*window, WindowEvent::Moved);
                         }
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* window = static_cast<GtkWebWindow*>(self);
                         window->shell_.handle_window_event(*window, WindowEvent::FocusGained);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* window = static_cast<GtkWebWindow*>(self);
                         window->shell_.handle_window_event(*window, WindowEvent::FocusLost);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                         static_cast<GtkWebWindow*>(self)->state_ = e->new_window_state;
                         return FALSE;
                     }),
                     this);
    // The desktop's counterparts of the standard application menu: Ctrl+Q
    // quits, Ctrl+W closes (hides) the window.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                         auto* window = static_cast<GtkWebWindow*>(self);
                         guint mods = e->state & gtk_accelerator_get_default_mod_mask();
                         if (mods != GDK_CONTROL_MASK) return FALSE;
                         guint key = gdk_keyval_to_lower(e->keyval);
                         if (key == GDK_KEY_q) {
                             window->shell_.quit(0);
                             return TRUE;
                         }
                         if (key == GDK_KEY_w) {
                             window->request_close();
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);

    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_realize(window_);
    // Where the window starts: every change from here is a move, the first
    // one (the widget's placement at start) included.
    last_position_ = position();
    load_page();
    if (d.visible) gtk_widget_show(window_);
}

void GtkWebWindow::install_bridge(bool composited) {
    std::string script(embedded::bridge_js);
    script += "(" + Json(definition_.label).dump() + ", " + Json(shell_.config().api_base).dump() + ", " +
              (composited ? "true" : "false") + ");";
    const char* allow[] = {"volcet://app/*", nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_remove_all_scripts(content_);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
}

void GtkWebWindow::composited_changed(bool composited) {
    install_bridge(composited);  // a page loaded later starts with the new value
    emit("screen-composited", composited);
}

void GtkWebWindow::load_page() {
    std::string url = std::string(kOrigin) + "/" + definition_.url;
    webkit_web_view_load_uri(view_, url.c_str());
}

GtkWebWindow::~GtkWebWindow() {
    if (window_) gtk_widget_destroy(window_);
    if (content_) g_object_unref(content_);
}

void GtkWebWindow::show() { gtk_widget_show(window_); }

void GtkWebWindow::show_without_focus() {
    GtkWindow* w = GTK_WINDOW(window_);
    gboolean focus_on_map = gtk_window_get_focus_on_map(w);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_widget_show(window_);
    if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_raise(gdk);
    gtk_window_set_focus_on_map(w, focus_on_map);
}

void GtkWebWindow::hide() { gtk_widget_hide(window_); }

void GtkWebWindow::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void GtkWebWindow::focus() {
    gtk_widget_show(window_);
    gtk_window_present_with_time(GTK_WINDOW(window_), server_time(window_));
}

bool GtkWebWindow::is_visible() const { return gtk_widget_get_visible(window_); }

bool GtkWebWindow::is_focused() const { return gtk_window_is_active(GTK_WINDOW(window_)); }

bool GtkWebWindow::is_minimized() const { return state_ & GDK_WINDOW_STATE_ICONIFIED; }

Point GtkWebWindow::position() const {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return {static_cast<double>(x), static_cast<double>(y)};
}

void GtkWebWindow::move_to(Point p) {
    gtk_window_move(GTK_WINDOW(window_), x11_coordinate(p.x), x11_coordinate(p.y));
}

Size GtkWebWindow::size() const {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return {static_cast<double>(w), static_cast<double>(h)};
}

void GtkWebWindow::resize(Size s) {
    s = within_monitors(s, shell_.monitors());
    int w = x11_extent(s.width), h = x11_extent(s.height);
    if (!definition_.resizable) {
        // GTK sizes a non-resizable window by its content's natural size,
        // which the web view keeps at its last size: the window would grow but
        // never shrink. Equal minimum and maximum hints keep it fixed for the
        // person (as non-resizable does) while it takes the size asked here.
        gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
        GdkGeometry fixed{};
        fixed.min_width = fixed.max_width = w;
        fixed.min_height = fixed.max_height = h;
        gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &fixed,
                                      GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(GTK_WINDOW(window_), w, h);
}

void GtkWebWindow::set_always_on_top(bool on_top) { gtk_window_set_keep_above(GTK_WINDOW(window_), on_top); }

void GtkWebWindow::set_accepts_focus(bool accepts) { gtk_window_set_accept_focus(GTK_WINDOW(window_), accepts); }

void GtkWebWindow::set_decorations(bool decorations) { gtk_window_set_decorated(GTK_WINDOW(window_), decorations); }

void GtkWebWindow::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }

void GtkWebWindow::request_close() {
    // The same road as the window manager's close button.
    shell_.handle_window_event(*this, WindowEvent::CloseRequested);
}

double GtkWebWindow::scale_factor() const { return gtk_widget_get_scale_factor(window_); }

std::optional<Monitor> GtkWebWindow::current_monitor() const {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkDisplay* display = gdk_display_get_default();
    if (!gdk || !display) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk);
    if (!m) return std::nullopt;
    return describe_monitor(m);
}

Size GtkWebWindow::outer_size() const {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk && gtk_widget_get_mapped(window_)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return {double(frame.width), double(frame.height)};
    }
    return size();
}

bool GtkWebWindow::shows_own_origin() const {
    const char* uri = webkit_web_view_get_uri(view_);
    std::string_view u = uri ? uri : "";
    std::string prefix = std::string(kOrigin) + "/";
    return u.substr(0, prefix.size()) == prefix;
}

void GtkWebWindow::emit(std::string_view event, const Json& payload) {
    if (!shows_own_origin()) return;
    std::string script = "window.__VOLCET__&&window.__VOLCET__.__emit(" + Json(event).dump() + "," +
                         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace volcet
