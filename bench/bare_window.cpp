// The baseline for the benchmarks: a bare WebKitGTK window loading a
// one-line page from a private scheme. Prints the page's first contentful
// paint (epoch milliseconds) and waits to be killed.
//   bare_window             the start-up baseline
//   bare_window tick        the page rewrites a text every 250 ms (idle CPU)
//   bare_window tick hide   the same, with the window hidden after the paint
//                           (the web view's default background throttling)
//   bare_window clock       a window of the widget's size (304 x 64) whose
//                           page rewrites a text once a second: the least a
//                           shown live clock costs
//   bare_window two         a second view related to the first (one web
//                           process for both) in a second window that is
//                           made but not shown, as the app's widget starts;
//                           prints "loaded 2" once both pages have loaded
//   bare_window echo BODY   a script message handler "volcet" that answers
//                           every message at once; once the page has
//                           loaded, runs BODY as an async function in it and
//                           prints "result JSON"
//   never                   with any mode: the app's settings for an opaque
//   nothrottle              window (no accelerated compositing) and its
//                           hidden-page timers kept at rate; for telling
//                           which of the app's differences costs what
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {
const char plain_page[] = "<!doctype html><meta charset=utf-8><p>x</p>";
// A timer that rewrites a text four times a second, as a naive clock does.
const char tick_page[] =
    "<!doctype html><meta charset=utf-8><p id=t>x</p>"
    "<script>setInterval(() => { document.getElementById('t').textContent = new Date().toISOString(); }, 250);</script>";
const char clock_page[] =
    "<!doctype html><meta charset=utf-8><p id=t>x</p>"
    "<script>setInterval(() => { document.getElementById('t').textContent = new Date().toISOString(); }, 1000);</script>";
const char* page = plain_page;
int width = 460;
int height = 760;
bool hide_after_paint = false;
bool two_views = false;
bool never_accel = false;
bool no_throttle = false;
const char* echo_body = nullptr;
GtkWidget* window = nullptr;
int loaded = 0;

void print_paint(WebKitWebView* view) {
    webkit_web_view_call_async_javascript_function(
        view,
        "for (;;) { const p = performance.getEntriesByName('first-contentful-paint')[0];"
        " if (p) return performance.timeOrigin + p.startTime;"
        " await new Promise(r => setTimeout(r, 5)); }",
        -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* o, GAsyncResult* r, gpointer) {
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
            if (value) std::printf("paint %.1f\n", jsc_value_to_double(value));
            std::fflush(stdout);
            if (hide_after_paint) gtk_widget_hide(window);
        },
        nullptr);
}

void run_echo_body(WebKitWebView* view) {
    webkit_web_view_call_async_javascript_function(
        view, echo_body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* o, GAsyncResult* r, gpointer) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &error);
            char* json = value ? jsc_value_to_json(value, 0) : nullptr;
            std::printf("result %s\n", json ? json : "null");
            if (error) std::fprintf(stderr, "bare_window: %s\n", error->message);
            std::fflush(stdout);
            g_free(json);
        },
        nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer first) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (first) {
        print_paint(view);
        if (echo_body) run_echo_body(view);
    }
    if (two_views && ++loaded == 2) {
        std::printf("loaded 2\n");
        std::fflush(stdout);
    }
}

// The same answer the app's bridge expects, made at once.
gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), "{\"ok\":true,\"value\":47821}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}
}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "tick") == 0) page = tick_page;
        if (std::strcmp(argv[i], "clock") == 0) {
            page = clock_page;
            width = 304;
            height = 64;
        }
        if (std::strcmp(argv[i], "hide") == 0) hide_after_paint = true;
        if (std::strcmp(argv[i], "two") == 0) two_views = true;
        if (std::strcmp(argv[i], "never") == 0) never_accel = true;
        if (std::strcmp(argv[i], "nothrottle") == 0) no_throttle = true;
        if (std::strcmp(argv[i], "echo") == 0 && i + 1 < argc) echo_body = argv[++i];
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        context, "bare",
        [](WebKitURISchemeRequest* request, gpointer) {
            const auto size = static_cast<gssize>(std::strlen(page));
            GInputStream* stream = g_memory_input_stream_new_from_data(page, size, nullptr);
            webkit_uri_scheme_request_finish(request, stream, size, "text/html");
            g_object_unref(stream);
        },
        nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (echo_body) {
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "volcet", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::volcet", G_CALLBACK(on_echo), nullptr);
    }
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    WebKitSettings* settings = webkit_settings_new();
    if (never_accel)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (no_throttle) {
        WebKitFeatureList* features = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* feature = webkit_feature_list_get(features, i);
            const char* id = webkit_feature_get_identifier(feature);
            if (!std::strcmp(id, "DOMTimersThrottling") || !std::strcmp(id, "HiddenPageDOMTimerThrottling") ||
                !std::strcmp(id, "HiddenPageDOMTimerThrottlingAutoIncreases"))
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
        webkit_feature_list_unref(features);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), view);
    webkit_web_view_load_uri(view, "bare://app/index.html");
    gtk_widget_show_all(window);
    if (two_views) {
        GtkWidget* second_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(second_window), 508, 96);
        auto* second = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr));
        gtk_container_add(GTK_CONTAINER(second_window), GTK_WIDGET(second));
        g_signal_connect(second, "load-changed", G_CALLBACK(on_load_changed), nullptr);
        gtk_widget_show(GTK_WIDGET(second));
        gtk_widget_realize(second_window);
        webkit_web_view_load_uri(second, "bare://app/index.html");
    }
    gtk_main();
}
