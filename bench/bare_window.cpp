// The baseline for the benchmarks: one bare WebKitGTK window loading a
// one-line page from a private scheme. Prints the page's first contentful
// paint (epoch milliseconds) and waits to be killed.
//   bare_window            the start-up baseline
//   bare_window tick       the page rewrites a text every 250 ms (idle CPU)
//   bare_window tick hide  the same, with the window hidden after the paint
//                          (the web view's default background throttling)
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
const char* page = plain_page;
bool hide_after_paint = false;
GtkWidget* window = nullptr;
}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "tick") == 0) page = tick_page;
        if (std::strcmp(argv[i], "hide") == 0) hide_after_paint = true;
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
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 460, 760);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                         if (e != WEBKIT_LOAD_FINISHED) return;
                         webkit_web_view_call_async_javascript_function(
                             v,
                             "for (;;) { const p = performance.getEntriesByName('first-contentful-paint')[0];"
                             " if (p) return performance.timeOrigin + p.startTime;"
                             " await new Promise(r => setTimeout(r, 5)); }",
                             -1, nullptr, nullptr, nullptr, nullptr,
                             [](GObject* o, GAsyncResult* r, gpointer) {
                                 JSCValue* value =
                                     webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
                                 if (value) std::printf("paint %.1f\n", jsc_value_to_double(value));
                                 std::fflush(stdout);
                                 if (hide_after_paint) gtk_widget_hide(window);
                             },
                             nullptr);
                     }),
                     nullptr);
    webkit_web_view_load_uri(view, "bare://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
}
