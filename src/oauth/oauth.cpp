#include "oauth/oauth.h"

#include "shell/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <vector>
#include <cerrno>
#include <cstring>

namespace volcet::oauth {
namespace {

// The six characters C isspace accepts in the default locale, without consulting any locale.
bool blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string texto_sistema(int error) { return std::strerror(error); }

// Closes the descriptor when it goes out of scope.
struct Socket {
    // -1 marks nothing to close.
    int fd = -1;
    explicit Socket(int f) : fd(f) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

void responder(int fd, std::string_view status, std::string_view body) {
    std::string all = respuesta(status, body);
    const char* p = all.data();
    size_t left = all.size();
    while (left > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE;
        // partial sends advance the pointer and loop.
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Any other error or a zero-byte send gives up quietly: the page is lost but the wait goes
        // on.
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Ends the answer cleanly: what the browser sent after the request line is
// read away, so closing does not reset the connection under the page.
void terminar(int fd) {
    ::shutdown(fd, SHUT_WR);
    // MSG_DONTWAIT reads only what has already arrived, so draining never blocks.
    char buf[2048];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// One accepted connection while its request line comes in.
struct Conexion {
    Socket socket;
    std::string datos;
    std::chrono::steady_clock::time_point limite;  // the line must make progress before this
    bool cerrada = false;                           // the client sent all it will send
    Conexion(int fd, std::chrono::steady_clock::time_point l) : socket(fd), limite(l) {}
    // Judged once the request line is complete (or nothing more can come).
    bool completa() const {
        // Complete at the first '\n', at kMaxPeticion bytes, or once the client stopped sending.
        return cerrada || datos.size() >= kMaxPeticion || datos.find('\n') != std::string::npos;
    }
};

// Reads what has arrived without waiting. A failed read counts as the end of
// what the client sends; what was read before it still counts.
void leer_disponible(Conexion& c, std::chrono::milliseconds lectura) {
    char buf[kMaxPeticion];
    while (!c.completa()) {
        // Asking for at most kMaxPeticion minus what is held keeps datos from growing past
        // kMaxPeticion.
        ssize_t n = ::recv(c.socket.fd, buf, kMaxPeticion - c.datos.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // Nothing more for now: the connection stays open for the next poll.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            c.cerrada = true;
            return;
        }
        c.datos.append(buf, static_cast<size_t>(n));
        c.limite = std::chrono::steady_clock::now() + lectura;  // the read time-out counts from the last byte
    }
}

// Connections served side by side at most; a newer one pushes out the oldest.
constexpr std::size_t kMaxConexiones = 64;

// Errors that the system hands to accept() for a connection that is already
// gone: nothing to serve, keep listening.
bool conexion_perdida(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Walks the &-separated pairs and returns the decoded value of the first whose raw key equals
// name; pairs without '=' are skipped. Example: "x&state=ab&state=cd" with name "state" gives
// "ab", and no match gives none.
std::optional<std::string> parametro(std::string_view query, std::string_view name) {
    size_t start = 0;
    for (;;) {
        size_t amp = query.find('&', start);
        std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        size_t eq = piece.find('=');
        // Only the value is decoded; the key is compared as sent.
        if (eq != std::string_view::npos && piece.substr(0, eq) == name) return percent_decode(piece.substr(eq + 1), true);
        if (amp == std::string_view::npos) return std::nullopt;
        start = amp + 1;
    }
}

// Example: "GET /callback?code=1 HTTP/1.1\r\nHost: h" gives "GET /callback?code=1 HTTP/1.1";
// without any '\n' the whole text is the line.
std::string linea_peticion(std::string_view bytes) {
    std::string text = utf8_lossy(bytes);
    size_t lf = text.find('\n');
    if (lf == std::string::npos) return text;
    size_t end = lf;
    if (end > 0 && text[end - 1] == '\r') --end;
    return text.substr(0, end);
}

// Skips the method word and takes the next word as the target, split at its first '?'. Example:
// "GET /callback?code=1&state=s HTTP/1.1" gives path "/callback" and query "code=1&state=s"; a
// one-word line gives an empty path.
Destino destino(std::string_view linea) {
    size_t i = 0;
    auto saltar_blancos = [&] {
        while (i < linea.size() && blanco(linea[i])) ++i;
    };
    auto palabra = [&] {
        size_t from = i;
        while (i < linea.size() && !blanco(linea[i])) ++i;
        return linea.substr(from, i - from);
    };
    saltar_blancos();
    palabra();  // the method
    saltar_blancos();
    std::string_view target = palabra();
    size_t q = target.find('?');
    if (q == std::string_view::npos) return {std::string(target), ""};
    return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

std::string pagina(std::string_view titulo, std::string_view texto) {
    std::string out =
        "<!doctype html><html lang=\"es\"><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
        "<title>volcet.time</title>"
        "<style>body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f4f3f1;color:#2c2c2b;"
        "font-family:Inter,-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif}main{max-width:23rem;padding:2rem;"
        "text-align:center}h1{font-size:1.3rem;margin:0 0 .5rem}p{color:#7d7a75;line-height:1.5}</style>"
        "<main><h1>";
    out += titulo;
    out += "</h1><p>";
    out += texto;
    out += "</p></main>";
    return out;
}

std::string respuesta(std::string_view status, std::string_view body) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    // Content-Length counts bytes, so multi-byte UTF-8 in the page is measured as sent.
    out += std::to_string(body.size());
    // The browser is told not to reuse the connection, which is shut down after this answer.
    out += "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

// An error parameter wins even when state is missing, and a code is taken only once state equals
// esperado exactly.
Decision decidir(std::string_view query, std::string_view esperado) {
    if (std::optional<std::string> error = parametro(query, "error"))
        return {"400 Bad Request", pagina("Acceso cancelado", "No se completó el inicio de sesión con Google."),
                Resultado::error("Google devolvió: " + *error)};
    std::optional<std::string> state = parametro(query, "state");
    if (!state || *state != esperado)
        return {"400 Bad Request", pagina("Petición no reconocida", "Vuelve a volcet.time e inténtalo otra vez."),
                Resultado::error("El state no coincide: la respuesta no corresponde a esta petición")};
    std::optional<std::string> code = parametro(query, "code");
    if (!code)
        return {"400 Bad Request", pagina("Respuesta incompleta", "Google no devolvió un código. Inténtalo otra vez."),
                Resultado::error("Retorno sin código")};
    return {"200 OK", pagina("Sesión iniciada", "Ya puedes volver a volcet.time. Puedes cerrar esta pestaña."),
            Resultado::codigo(*code)};
}

// Returns on the first /callback request, on a socket failure or at the overall deadline; failures
// while opening the port name it and suggest another sign-in in progress.
Resultado esperar_codigo(const std::string& state, const Opciones& opciones) {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto no_abre = [&](int error) {
        return Resultado::error("No se pudo abrir 127.0.0.1:" + std::to_string(opciones.puerto) + " (" +
                                texto_sistema(error) + "). ¿Hay otro acceso en curso?");
    };
    if (listener.fd < 0) return no_abre(errno);
    int one = 1;
    // SO_REUSEADDR lets the port be bound again while connections from an earlier wait sit in
    // TIME_WAIT.
    if (::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return no_abre(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(opciones.puerto);
    // Bound to the loopback address only, so only this machine can connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return no_abre(errno);
    if (::listen(listener.fd, 128) != 0) return no_abre(errno);
    int flags = ::fcntl(listener.fd, F_GETFL);
    // Non-blocking so the accept loop below drains every waiting connection and stops at EAGAIN.
    if (flags < 0 || ::fcntl(listener.fd, F_SETFL, flags | O_NONBLOCK) != 0) return Resultado::error(texto_sistema(errno));

    auto fin = std::chrono::steady_clock::now() + opciones.espera;
    // Served side by side: a stray client that connects and says nothing, or
    // says it slowly, holds no one else up.
    std::list<Conexion> abiertas;
    auto no_encontrado = [](Conexion& c) {
        responder(c.socket.fd, "404 Not Found", "");
        terminar(c.socket.fd);
    };
    for (;;) {
        auto ahora = std::chrono::steady_clock::now();
        if (ahora >= fin) return Resultado::error("Se agotó el tiempo de espera del acceso");

        // Requests in the order their connections came.
        for (auto it = abiertas.begin(); it != abiertas.end();) {
            // completa is judged on data gathered earlier, so a finished line is served even if
            // the client has gone quiet since.
            if (it->completa()) {
                Destino d = destino(linea_peticion(it->datos));
                if (d.path == "/callback") {
                    Decision decision = decidir(d.query, state);
                    responder(it->socket.fd, decision.status, decision.body);
                    terminar(it->socket.fd);
                    // The first /callback request ends the wait whatever decidir decided, error or
                    // code.
                    return decision.resultado;
                }
                no_encontrado(*it);
                it = abiertas.erase(it);
            } else if (ahora >= it->limite) {
                no_encontrado(*it);  // its line did not come in time: another path
                it = abiertas.erase(it);
            } else {
                ++it;
            }
        }

        // Sleeps no longer than the time left, the pause or the nearest connection time-out, and
        // at least 1 ms so poll is never asked for a zero wait.
        auto espera = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(fin - ahora), opciones.pausa);
        for (const Conexion& c : abiertas)
            espera = std::min(espera, std::chrono::duration_cast<std::chrono::milliseconds>(c.limite - ahora));
        std::vector<pollfd> vigilados{{listener.fd, POLLIN, 0}};
        for (const Conexion& c : abiertas) vigilados.push_back({c.socket.fd, POLLIN, 0});
        int r = ::poll(vigilados.data(), vigilados.size(), static_cast<int>(std::max<long long>(1, espera.count())));
        // EINTR and a plain time-out both go round again.
        if (r < 0 && errno != EINTR) return Resultado::error(texto_sistema(errno));
        if (r <= 0) continue;

        // vigilados[1..] follow abiertas in order, since nothing is added or removed between
        // building the list and here.
        size_t i = 1;
        for (Conexion& c : abiertas)
            if (vigilados[i++].revents) leer_disponible(c, opciones.lectura);

        if (vigilados[0].revents & POLLIN) {
            for (;;) {
                int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    int error = errno;
                    if (error == EAGAIN || error == EWOULDBLOCK) break;
                    // A connection lost before accept is skipped and the next one is taken.
                    if (conexion_perdida(error)) continue;
                    return Resultado::error(texto_sistema(error));
                }
                // At the cap the oldest connection gets a 404 and is dropped to make room.
                if (abiertas.size() >= kMaxConexiones) {
                    no_encontrado(abiertas.front());
                    abiertas.pop_front();
                }
                abiertas.emplace_back(fd, std::chrono::steady_clock::now() + opciones.lectura);
                // Reads what came with the connection at once, so a short request may already be
                // complete on the next pass.
                leer_disponible(abiertas.back(), opciones.lectura);
            }
        }
    }
}

}  // namespace volcet::oauth
