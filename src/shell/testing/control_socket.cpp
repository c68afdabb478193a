/*
 * Serves a Unix stream socket on which each line is a JSON request naming a window. Each request
 * is answered with one JSON line holding either that window's state or the result of a script run
 * in its web view. attach_control_socket starts the service; each connection gets a shared
 * Connection, and read_next keeps reading lines asynchronously and hands each one to handle, which
 * replies through answer. The Connection is kept alive by heap-held shared_ptr copies passed as
 * GLib user data: one for the pending read and one per running script. Script results arrive
 * whenever WebKit finishes, so answers can come out of order, and clients match them by the echoed
 * id.
 */
#include "shell/testing/control_socket.h"

#include "shell/gtk_shell.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

namespace volcet {
namespace {

struct Connection {
    GtkShell* shell;
    GSocketConnection* socket;
    GDataInputStream* in;
    GOutputStream* out;
    // Only the data stream and the connection are released. out is the output stream owned by the
    // connection's IO stream, taken without a reference of its own.
    ~Connection() {
        g_object_unref(in);
        g_object_unref(socket);
    }
};

void read_next(std::shared_ptr<Connection> c);

void answer(const std::shared_ptr<Connection>& c, const Json& id, bool ok, const Json& value) {
    // A failure puts its message under "error" instead of "value", for example
    // {"id":3,"ok":false,"error":"no such window"}.
    Json line = {{"id", id}, {"ok", ok}, {ok ? "value" : "error", value}};
    // The replace handler swaps invalid UTF-8 in strings for U+FFFD instead of throwing, and the
    // newline ends the answer line.
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    g_output_stream_write_all(c->out, text.data(), text.size(), nullptr, nullptr, nullptr);
}

Json window_info(GtkWebWindow& w) {
    Point p = w.position();
    Size s = w.size();
    return {{"label", w.label()},     {"visible", w.is_visible()}, {"focused", w.is_focused()},
            {"minimized", w.is_minimized()}, {"x", p.x}, {"y", p.y}, {"width", s.width}, {"height", s.height},
            {"keepAbove", w.definition().always_on_top}};
}

void handle(const std::shared_ptr<Connection>& c, const std::string& text) {
    // Parsing without exceptions turns bad JSON into a discarded value, which is not an object.
    // Such input ends in a "no such window" answer with a null id.
    Json request = Json::parse(text, nullptr, false);
    Json id = request.is_object() ? request.value("id", Json()) : Json();
    GtkWebWindow* window = nullptr;
    if (request.is_object() && request.contains("window") && request["window"].is_string())
        window = c->shell->web_window(request["window"].get<std::string>());
    if (!window) return answer(c, id, false, "no such window");
    // A request with "info": true is answered with the window's state, and no script is run.
    if (request.value("info", false)) return answer(c, id, true, window_info(*window));
    // The script runs as a function body, so it needs return to give a value. A missing script
    // runs an empty body, which yields undefined and so a null value.
    std::string script = request.value("script", "");
    struct Job {
        std::shared_ptr<Connection> c;
        Json id;
    };
    webkit_web_view_call_async_javascript_function(
        window->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer p) {
            std::unique_ptr<Job> job(static_cast<Job*>(p));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (!value) {
                answer(job->c, job->id, false, error ? error->message : "failed");
                if (error) g_error_free(error);
                return;
            }
            Json out;
            // undefined has no JSON form and is answered as null. Other values are turned into
            // JSON text and parsed back.
            if (!jsc_value_is_undefined(value)) {
                char* json = jsc_value_to_json(value, 0);
                out = json ? Json::parse(json, nullptr, false) : Json();
                g_free(json);
            }
            g_object_unref(value);
            answer(job->c, job->id, true, out);
        },
        new Job{c, id});
}

void read_next(std::shared_ptr<Connection> c) {
    // This heap copy holds the Connection while the read is pending; the callback adopts it and
    // frees it.
    auto* keep = new std::shared_ptr<Connection>(c);
    g_data_input_stream_read_line_async(
        c->in, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
            std::unique_ptr<std::shared_ptr<Connection>> c(static_cast<std::shared_ptr<Connection>*>(p));
            gsize length = 0;
            char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
            // Null comes at the end of the stream or on a read error. The references are then
            // dropped, and the Connection is destroyed once no script for it is still pending.
            if (!line) return;  // closed
            handle(*c, line);
            g_free(line);
            // The next read starts only after handle returns, but handle does not wait for
            // scripts, so several can run at once.
            read_next(*c);
        },
        keep);
}

}  // namespace

void attach_control_socket(GtkShell& shell, const std::string& path) {
    GSocketService* service = g_socket_service_new();
    // Removes a socket file left at the path, since binding to an existing path fails.
    g_unlink(path.c_str());
    GSocketAddress* address = g_unix_socket_address_new(path.c_str());
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        // A failure to add the address is only reported on stderr; the service is still started.
        std::fprintf(stderr, "volcet.time: control socket: %s\n", error->message);
        g_error_free(error);
    }
    g_object_unref(address);
    g_signal_connect(service, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* socket, GObject*, gpointer shell) -> gboolean {
                         auto c = std::make_shared<Connection>();
                         c->shell = static_cast<GtkShell*>(shell);
                         // Takes its own reference so the connection survives after the signal
                         // handler returns.
                         c->socket = G_SOCKET_CONNECTION(g_object_ref(socket));
                         c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket)));
                         c->out = g_io_stream_get_output_stream(G_IO_STREAM(socket));
                         read_next(c);
                         return TRUE;
                     }),
                     &shell);
    g_socket_service_start(service);
}

}  // namespace volcet
