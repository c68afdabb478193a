#include "oauth/oauth.h"

#include "shell/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace volcet::oauth {
namespace {

bool blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string texto_sistema(int error) { return std::strerror(error); }

// Closes the descriptor when it goes out of scope.
struct Socket {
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
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Ends the answer cleanly: what the browser sent after the request line is
// read away, so closing does not reset the connection under the page.
void terminar(int fd) {
    ::shutdown(fd, SHUT_WR);
    char buf[2048];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// Reads until the end of the request line, at most 8192 bytes, within the
// read time-out. What was read before a failure still counts.
std::string leer_peticion(int fd, std::chrono::milliseconds limite) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limite.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limite.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto fin = std::chrono::steady_clock::now() + limite;
    std::string data;
    char buf[kMaxPeticion];
    while (data.size() < kMaxPeticion && data.find('\n') == std::string::npos) {
        auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
        if (queda.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(queda.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = ::recv(fd, buf, kMaxPeticion - data.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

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

std::optional<std::string> parametro(std::string_view query, std::string_view name) {
    size_t start = 0;
    for (;;) {
        size_t amp = query.find('&', start);
        std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        size_t eq = piece.find('=');
        if (eq != std::string_view::npos && piece.substr(0, eq) == name) return percent_decode(piece.substr(eq + 1), true);
        if (amp == std::string_view::npos) return std::nullopt;
        start = amp + 1;
    }
}

std::string linea_peticion(std::string_view bytes) {
    std::string text = utf8_lossy(bytes);
    size_t lf = text.find('\n');
    if (lf == std::string::npos) return text;
    size_t end = lf;
    if (end > 0 && text[end - 1] == '\r') --end;
    return text.substr(0, end);
}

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
    out += std::to_string(body.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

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

Resultado esperar_codigo(const std::string& state, const Opciones& opciones) {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto no_abre = [&](int error) {
        return Resultado::error("No se pudo abrir 127.0.0.1:" + std::to_string(opciones.puerto) + " (" +
                                texto_sistema(error) + "). ¿Hay otro acceso en curso?");
    };
    if (listener.fd < 0) return no_abre(errno);
    int one = 1;
    if (::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return no_abre(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(opciones.puerto);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return no_abre(errno);
    if (::listen(listener.fd, 128) != 0) return no_abre(errno);
    int flags = ::fcntl(listener.fd, F_GETFL);
    if (flags < 0 || ::fcntl(listener.fd, F_SETFL, flags | O_NONBLOCK) != 0) return Resultado::error(texto_sistema(errno));

    auto fin = std::chrono::steady_clock::now() + opciones.espera;
    for (;;) {
        auto ahora = std::chrono::steady_clock::now();
        if (ahora >= fin) return Resultado::error("Se agotó el tiempo de espera del acceso");
        int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                // Wait for the next connection, at most one pause.
                auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(fin - ahora);
                pollfd p{listener.fd, POLLIN, 0};
                ::poll(&p, 1, static_cast<int>(std::max<long long>(1, std::min<long long>(opciones.pausa.count(), queda.count()))));
                continue;
            }
            if (conexion_perdida(error)) continue;
            return Resultado::error(texto_sistema(error));
        }
        Socket conexion(fd);
        Destino d = destino(linea_peticion(leer_peticion(conexion.fd, opciones.lectura)));
        if (d.path != "/callback") {
            responder(conexion.fd, "404 Not Found", "");
            terminar(conexion.fd);
            continue;
        }
        Decision decision = decidir(d.query, state);
        responder(conexion.fd, decision.status, decision.body);
        terminar(conexion.fd);
        return decision.resultado;
    }
}

}  // namespace volcet::oauth
