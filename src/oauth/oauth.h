// The one-shot loopback receiver of the sign-in redirect: listens on
// 127.0.0.1 for the browser's request to /callback, checks the state, answers
// a small page and hands back the code.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace volcet::oauth {

inline constexpr std::uint16_t kPuerto = 47821;

// The code, or the error text the page sees.
struct Resultado {
    bool ok = false;
    std::string texto;
    static Resultado codigo(std::string c) { return {true, std::move(c)}; }
    static Resultado error(std::string e) { return {false, std::move(e)}; }
};

struct Opciones {
    std::uint16_t puerto = kPuerto;
    std::chrono::milliseconds espera{180000};  // the whole wait
    std::chrono::milliseconds pausa{120};      // between polls while nobody connects
    std::chrono::milliseconds lectura{5000};   // to read one request line
};

inline constexpr std::size_t kMaxPeticion = 8192;

// --- pure rules ---

// The decoded value of the first pair of the query named exactly `name`.
std::optional<std::string> parametro(std::string_view query, std::string_view name);
// The request line of the bytes read (up to the first line feed, without a
// carriage return before it).
std::string linea_peticion(std::string_view bytes);
// The target's path and query, from the request line's second word.
struct Destino {
    std::string path;
    std::string query;
};
Destino destino(std::string_view linea);

// The result page, one line of HTML.
std::string pagina(std::string_view titulo, std::string_view texto);
// A whole HTTP answer.
std::string respuesta(std::string_view status, std::string_view body);

// What to answer to a request for /callback and what the wait ends with.
struct Decision {
    std::string status;
    std::string body;
    Resultado resultado;
};
Decision decidir(std::string_view query, std::string_view esperado);

// --- the wait ---

// Listens until the first request for /callback, the end of the wait or a
// failure to accept. Blocks the calling thread.
Resultado esperar_codigo(const std::string& state, const Opciones& opciones = {});

}  // namespace volcet::oauth
