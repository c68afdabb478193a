// The baseline for the start-up benchmark: one bare WebKitGTK window loading
// a one-line page from a private scheme. Prints the page's first contentful
// paint (epoch milliseconds) and waits to be killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        context, "bare",
        [](WebKitURISchemeRequest* request, gpointer) {
            static const char page[] = "<!doctype html><meta charset=utf-8><p>x</p>";
            GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
            webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
            g_object_unref(stream);
        },
        nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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
                             },
                             nullptr);
                     }),
                     nullptr);
    webkit_web_view_load_uri(view, "bare://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
}
