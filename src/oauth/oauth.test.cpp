/*
 * Tests the sign-in redirect receiver in two layers. The pure rules (query decoding, request-line
 * parsing, the decision and the exact answer bytes) are called directly, and esperar_codigo runs
 * on a background thread against real loopback sockets. Each socket test picks a free port and
 * starts a Wait. It then plays the browser through the request, get and connect_to helpers, which
 * retry the connect because the listener may not be up yet. The tests check which requests end the
 * wait, that other requests get a 404 while the wait goes on, the read and wait time-outs, the
 * 8192-byte cap, the busy-port failure and the close-on-exec flag.
 */
#include "oauth/oauth.h"
#include "shell/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace volcet::oauth {
namespace {

using namespace std::chrono_literals;

// With the second argument true, a plus becomes a space. A percent sign not followed by two hex
// digits is kept as it is, so in "%%41" the first one stays and the rest decodes to "A". A decoded
// byte that is not valid UTF-8, as after "%FF", comes out as the replacement sequence.
TEST(Decoding, QueryValues) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (auto [in, out] : {Case{"a+b", "a b"}, Case{"%41%42", "AB"}, Case{"%zz", "%zz"}, Case{"%4", "%4"},
                           Case{"%", "%"}, Case{"%\xc3\xb1", "%\xc3\xb1"}, Case{"%C3%B1", "\xc3\xb1"},
                           Case{"%c3%b1", "\xc3\xb1"}, Case{"%FF", "\xef\xbf\xbd"}, Case{"4%2F0Ab", "4/0Ab"},
                           Case{"%2", "%2"}, Case{"%%41", "%A"}, Case{"", ""}}) {
        EXPECT_EQ(percent_decode(in, true), out) << in;
    }
}

// A sequence cut short, as "\xe2\x82" or "\xf0\x9f\x98" before "x", becomes one r. Bytes that can
// never form a valid sequence become one r each, so three such bytes give r + r + r.
TEST(Decoding, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xef\xbf\xbd";
    for (const auto& [in, out] : {Case{"ok", "ok"}, Case{"\xff", r}, Case{"a\xc3", "a" + r},
                                  Case{"\xe2\x82", r}, Case{"\xe2\x82\xac", "\xe2\x82\xac"},
                                  Case{"\xe0\x80\x80", r + r + r}, Case{"\xed\xa0\x80", r + r + r},
                                  Case{"\xf0\x9f\x98\x80x", "\xf0\x9f\x98\x80x"}, Case{"\xf0\x9f\x98x", r + "x"},
                                  Case{"\xc0\xaf", r + r}, Case{"\xf5\x80", r + r}}) {
        EXPECT_EQ(utf8_lossy(in), out);
    }
}

// The first pair whose name matches byte for byte wins, and the name is compared before any
// decoding. A name with no '=' is not a match, empty pairs between '&' are skipped, an empty value
// is returned as "", and later '=' signs stay in the value.
TEST(Query, FirstPairWithExactlyThatName) {
    EXPECT_EQ(parametro("code=a&code=b", "code"), "a");
    EXPECT_EQ(parametro("Code=a", "code"), std::nullopt);
    EXPECT_EQ(parametro("code&state=s", "code"), std::nullopt);
    EXPECT_EQ(parametro("state=s&code=", "code"), "");
    EXPECT_EQ(parametro("&&x=1&&code=c%20d", "code"), "c d");
    EXPECT_EQ(parametro("code=a=b", "code"), "a=b");
    EXPECT_EQ(parametro("", "code"), std::nullopt);
    EXPECT_EQ(parametro("co%64e=1", "code"), std::nullopt);  // names are not decoded
}

// The request line stops before "\r\n", or is the whole input when no line feed comes. The target
// is the second word, and runs of spaces or tabs separate words. The path ends at the first '?',
// and everything after it, further '?' included, is the query. A line with fewer than two words
// gives an empty path and query, and the method is not checked.
TEST(Request, LineAndTarget) {
    EXPECT_EQ(linea_peticion("GET /callback?x HTTP/1.1\r\nHost: a\r\n\r\n"), "GET /callback?x HTTP/1.1");
    EXPECT_EQ(linea_peticion("GET / HTTP/1.1"), "GET / HTTP/1.1");
    EXPECT_EQ(linea_peticion(""), "");
    struct Case {
        const char* line;
        const char* path;
        const char* query;
    };
    for (auto [line, path, query] : {Case{"GET /callback?code=1&state=2 HTTP/1.1", "/callback", "code=1&state=2"},
                                     Case{"POST /callback?a HTTP/1.1", "/callback", "a"},
                                     Case{"GET", "", ""}, Case{"", "", ""},
                                     Case{"GET  \t/callback HTTP/1.1", "/callback", ""},
                                     Case{"GET /callback/?a=1", "/callback/", "a=1"},
                                     Case{"GET /x?a?b", "/x", "a?b"}}) {
        Destino d = destino(line);
        EXPECT_EQ(d.path, path) << line;
        EXPECT_EQ(d.query, query) << line;
    }
}

// The fixed head that every result page starts with; each expected body below is this head plus
// one main element.
const std::string kHead =
    "<!doctype html><html lang=\"es\"><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1\"><title>volcet.time</title><style>body{margin:0;min-height:100vh;"
    "display:grid;place-items:center;background:#f4f3f1;color:#2c2c2b;font-family:Inter,-apple-system,"
    "BlinkMacSystemFont,'Segoe UI',sans-serif}main{max-width:23rem;padding:2rem;text-align:center}h1{font-size:"
    "1.3rem;margin:0 0 .5rem}p{color:#7d7a75;line-height:1.5}</style>";

// The expected state is "s+1" and the query carries "s%2B1", so the comparison happens after
// decoding. The cases show the order of checks: an error parameter wins even with a wrong state, a
// missing or wrong state comes next, and only then a missing code. Every outcome but the last is a
// 400 whose result is not ok.
TEST(Answers, TheFourResultsByteForByte) {
    struct Case {
        const char* query;
        const char* status;
        std::string body;
        bool ok;
        const char* result;
    };
    for (const auto& c : {
             Case{"error=access_denied&state=wrong", "400 Bad Request",
                  kHead + "<main><h1>Acceso cancelado</h1><p>No se completó el inicio de sesión con Google.</p></main>",
                  false, "Google devolvió: access_denied"},
             Case{"error=x", "400 Bad Request",
                  kHead + "<main><h1>Acceso cancelado</h1><p>No se completó el inicio de sesión con Google.</p></main>",
                  false, "Google devolvió: x"},
             Case{"code=c&state=otro", "400 Bad Request",
                  kHead + "<main><h1>Petición no reconocida</h1><p>Vuelve a volcet.time e inténtalo otra vez.</p></main>",
                  false, "El state no coincide: la respuesta no corresponde a esta petición"},
             Case{"code=c", "400 Bad Request",
                  kHead + "<main><h1>Petición no reconocida</h1><p>Vuelve a volcet.time e inténtalo otra vez.</p></main>",
                  false, "El state no coincide: la respuesta no corresponde a esta petición"},
             Case{"state=s%2B1", "400 Bad Request",
                  kHead + "<main><h1>Respuesta incompleta</h1><p>Google no devolvió un código. Inténtalo otra "
                          "vez.</p></main>",
                  false, "Retorno sin código"},
             Case{"state=s%2B1&code=4%2F0Ab", "200 OK",
                  kHead + "<main><h1>Sesión iniciada</h1><p>Ya puedes volver a volcet.time. Puedes cerrar esta "
                          "pestaña.</p></main>",
                  true, "4/0Ab"},
         }) {
        Decision d = decidir(c.query, "s+1");
        EXPECT_EQ(d.status, c.status) << c.query;
        EXPECT_EQ(d.body, c.body) << c.query;
        EXPECT_EQ(d.resultado.ok, c.ok) << c.query;
        EXPECT_EQ(d.resultado.texto, c.result) << c.query;
    }
    // Content-Length counts bytes, not characters: the one-character body "ñ" is two bytes of
    // UTF-8.
    EXPECT_EQ(respuesta("404 Not Found", ""),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(respuesta("200 OK", "ñ"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 2\r\n"
              "Connection: close\r\n\r\nñ");
}

// --- over real loopback sockets ---

std::uint16_t free_port() {
    // Binds a loopback socket to port zero so the kernel picks a free port, reads that port back
    // and closes the socket, leaving the number for the receiver to bind.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Tries up to attempts times, 10 ms apart, so the default of 200 gives the listener about two
// seconds to come up. Returns -1 if no attempt succeeds, so passing 1 checks that nothing listens
// any more.
int connect_to(std::uint16_t port, int attempts = 200) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(10ms);  // the listener is not up yet
    }
    return -1;
}

// Sends the pieces with a pause between them and reads the whole answer.
std::string request(std::uint16_t port, std::vector<std::string> pieces, std::chrono::milliseconds gap = 0ms) {
    int fd = connect_to(port);
    if (fd < 0) return "no connection";
    for (size_t i = 0; i < pieces.size(); ++i) {
        // There is no pause before the first piece; gap separates each later piece, so the request
        // arrives in separate segments.
        if (i) std::this_thread::sleep_for(gap);
        ::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
    // Reading until recv returns zero depends on the receiver closing the connection after its
    // answer.
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

// A minimal browser-like GET of target, with the blank line that ends the headers, sent in one
// piece.
std::string get(std::uint16_t port, const std::string& target) {
    return request(port, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n"});
}

// Starts esperar_codigo for state on its own thread as soon as it is built, on a fresh free port
// that opciones keeps for the test to connect to. The lambda captures state and a copy of the
// options by value. Destroying the future of std::async blocks until the wait ends, so every test
// must end its wait.
struct Wait {
    Opciones opciones;
    std::future<Resultado> result;
    explicit Wait(std::string state, Opciones o = {}) : opciones(o) {
        opciones.puerto = free_port();
        result = std::async(std::launch::async, [state, o = opciones] { return esperar_codigo(state, o); });
    }
    Resultado get() { return result.get(); }
    bool done_within(std::chrono::milliseconds t) { return result.wait_for(t) == std::future_status::ready; }
};

// Only the exact path /callback counts. A trailing slash, other letter case, other paths and a
// line with no target all get an empty 404, and 50 ms later the wait is still running. The first
// /callback request then gets a 200, its code ends the wait, and extra pairs such as scope are
// ignored.
TEST(Receiver, OtherPathsAre404AndTheCodeEndsTheWait) {
    Wait wait("st4te");
    std::string favicon = get(wait.opciones.puerto, "/favicon.ico");
    EXPECT_EQ(favicon, respuesta("404 Not Found", ""));
    for (const char* path : {"/callback/?state=st4te&code=x", "/Callback?state=st4te&code=x"})
        EXPECT_EQ(get(wait.opciones.puerto, path), respuesta("404 Not Found", "")) << path;
    EXPECT_EQ(request(wait.opciones.puerto, {"GARBAGE\r\n"}), respuesta("404 Not Found", ""));
    EXPECT_FALSE(wait.done_within(50ms));

    std::string ok = get(wait.opciones.puerto, "/callback?state=st4te&code=4%2F0Ab&scope=email");
    EXPECT_EQ(ok.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(ok.find("Sesión iniciada"), std::string::npos);
    Resultado r = wait.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.texto, "4/0Ab");
}

// Each case gets a fresh Wait with state "s". Whatever the outcome, the first /callback request
// ends the wait, and one connection attempt afterwards fails, so the listener is closed by the
// time the result is returned. An empty code still counts as success.
TEST(Receiver, EveryCallbackEndsTheWait) {
    struct Case {
        const char* target;
        const char* status_line;
        bool ok;
        const char* result;
    };
    for (auto c : {Case{"/callback?error=access_denied&state=wrong", "HTTP/1.1 400 Bad Request\r\n", false,
                        "Google devolvió: access_denied"},
                   Case{"/callback?code=x&state=wrong", "HTTP/1.1 400 Bad Request\r\n", false,
                        "El state no coincide: la respuesta no corresponde a esta petición"},
                   Case{"/callback?code=x", "HTTP/1.1 400 Bad Request\r\n", false,
                        "El state no coincide: la respuesta no corresponde a esta petición"},
                   Case{"/callback?state=s", "HTTP/1.1 400 Bad Request\r\n", false, "Retorno sin código"},
                   Case{"/callback?state=s&code=", "HTTP/1.1 200 OK\r\n", true, ""}}) {
        Wait wait("s");
        std::string answer = get(wait.opciones.puerto, c.target);
        EXPECT_EQ(answer.substr(0, std::string(c.status_line).size()), c.status_line) << c.target;
        Resultado r = wait.get();
        EXPECT_EQ(r.ok, c.ok) << c.target;
        EXPECT_EQ(r.texto, c.result) << c.target;
        // The port is closed once the wait ends.
        EXPECT_EQ(connect_to(wait.opciones.puerto, 1), -1);
    }
}

// The request line arrives in three segments 100 ms apart and is judged only once complete; a POST
// is accepted like a GET.
TEST(Receiver, RequestLineSplitAcrossSegmentsStillCounts) {
    Wait wait("s");
    std::string answer = request(wait.opciones.puerto, {"POST /callb", "ack?state=s&co", "de=abc HTTP/1.1\r\n\r\n"}, 100ms);
    EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    Resultado r = wait.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.texto, "abc");
}

// With lectura at 200 ms, a connection that sends nothing gets an empty 404 once the read time
// runs out, and a later callback is still accepted.
TEST(Receiver, SilentConnectionIs404AndTheWaitGoesOn) {
    Opciones o;
    o.lectura = 200ms;
    Wait wait("s", o);
    int silent = connect_to(wait.opciones.puerto);
    std::string answer;
    char buf[512];
    ssize_t n;
    while ((n = ::recv(silent, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    ::close(silent);
    EXPECT_EQ(answer, respuesta("404 Not Found", ""));
    EXPECT_EQ(get(wait.opciones.puerto, "/callback?state=s&code=1").substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(wait.get().texto, "1");
}

// Forty connections that never send stay open together, under the default 5 s read time. The
// callback must still be answered in under a second, so idle clients do not delay it.
TEST(Receiver, IdleStrayConnectionsHoldNoOneUp) {
    Wait wait("s");  // the product's five-second read time-out
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(connect_to(wait.opciones.puerto));
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(get(wait.opciones.puerto, "/callback?state=s&code=ok").substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_EQ(wait.get().texto, "ok");
    for (int fd : idle) ::close(fd);
}

// The 43 bytes up to the line feed are sent one at a time, 30 ms apart, so the line takes about 42
// × 30 ms = 1.26 s to complete, while each gap stays under the 200 ms lectura. The code is
// expected to be accepted, with a silent connection held open beside it.
TEST(Receiver, ARedirectThatTricklesInIsJudgedWhenItsLineIsComplete) {
    Opciones o;
    o.lectura = 200ms;  // longer than the whole request takes to arrive, byte by byte
    Wait wait("s", o);
    std::string line = "GET /callback?state=s&code=lento HTTP/1.1\r\n\r\n";
    std::vector<std::string> bytes;
    for (char c : line) bytes.emplace_back(1, c);
    int silent = connect_to(wait.opciones.puerto);  // and a silent one beside it
    EXPECT_EQ(request(wait.opciones.puerto, bytes, 30ms).substr(0, 15), "HTTP/1.1 200 OK");
    Resultado r = wait.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.texto, "lento");
    ::close(silent);
}

// A request line cut off before its line feed is not judged. After the 200 ms read time the client
// gets an empty 404, and the wait goes on until a full callback arrives.
TEST(Receiver, ALineThatStopsHalfWayIs404AndTheWaitGoesOn) {
    Opciones o;
    o.lectura = 200ms;
    Wait wait("s", o);
    int stalled = connect_to(wait.opciones.puerto);
    std::string half = "GET /callback?state=s&co";
    ::send(stalled, half.data(), half.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[512];
    ssize_t n;
    while ((n = ::recv(stalled, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    ::close(stalled);
    EXPECT_EQ(answer, respuesta("404 Not Found", ""));
    EXPECT_FALSE(wait.done_within(50ms));
    EXPECT_EQ(get(wait.opciones.puerto, "/callback?state=s&code=2").substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(wait.get().texto, "2");
}

// The 9000-character code pushes the line past kMaxPeticion, and only the first 8192 bytes are
// judged. The line's start up to "code=" is 27 bytes, so the code keeps 8192 - 27 = 8165
// characters, and no line feed is needed within the cap.
TEST(Receiver, OnlyTheFirst8192BytesAreLookedAt) {
    Wait wait("s");
    std::string long_line = "GET /callback?state=s&code=" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n";
    EXPECT_EQ(request(wait.opciones.puerto, {long_line}).substr(0, 15), "HTTP/1.1 200 OK");
    Resultado r = wait.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.texto.size(), 8192u - std::string("GET /callback?state=s&code=").size());
}

TEST(Receiver, ASecondWaitFailsOnTheBusyPortAndTheFirstGoesOn) {
    Wait first("s");
    int probe = connect_to(first.opciones.puerto);  // the listener is up
    ASSERT_NE(probe, -1);
    ::close(probe);
    Opciones same = first.opciones;
    Resultado second = esperar_codigo("t", same);
    EXPECT_FALSE(second.ok);
    std::string prefix = "No se pudo abrir 127.0.0.1:" + std::to_string(same.puerto) + " (";
    EXPECT_EQ(second.texto.substr(0, prefix.size()), prefix);
    std::string suffix = "). ¿Hay otro acceso en curso?";
    EXPECT_EQ(second.texto.substr(second.texto.size() - suffix.size()), suffix);
    EXPECT_FALSE(first.done_within(100ms));
    get(first.opciones.puerto, "/callback?state=s&code=z");
    EXPECT_EQ(first.get().texto, "z");
}

// With espera at 400 ms, a 404 request does not end the wait early. The result is the time-out
// text, returned no sooner than 400 ms after the start.
TEST(Receiver, TheWaitEndsAtItsDeadline) {
    Opciones o;
    o.espera = 400ms;
    auto start = std::chrono::steady_clock::now();
    Wait wait("s", o);
    EXPECT_EQ(get(wait.opciones.puerto, "/favicon.ico").substr(0, 22), "HTTP/1.1 404 Not Found");
    Resultado r = wait.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.texto, "Se agotó el tiempo de espera del acceso");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

// The listener must not leak into a relaunched program.
TEST(Receiver, TheListenerIsClosedOnExec) {
    // Every socket descriptor of this process must have close-on-exec set while the receiver
    // listens; the probe is closed first so it is not among them.
    Wait wait("s");
    int probe = connect_to(wait.opciones.puerto);
    ASSERT_NE(probe, -1);
    ::close(probe);
    int listeners = 0;
    // For each descriptor whose link target starts with "socket:", reads key and value pairs from
    // its fdinfo entry until the flags key. The flags are printed in octal, and 02000000 is the
    // O_CLOEXEC bit on Linux.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.rfind("socket:", 0) != 0) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key, flags;
        while (info >> key >> flags && key != "flags:") {
        }
        ++listeners;
        EXPECT_NE(std::stoul(flags, nullptr, 8) & 02000000, 0u) << target;
    }
    // At least one socket must have been seen, and the final request ends the wait so the future
    // does not block at the end of the test.
    EXPECT_GE(listeners, 1);
    get(wait.opciones.puerto, "/callback?state=s&code=1");
    wait.get();
}

// Pins the product defaults: port 47821, three minutes of wait, 120 ms between polls and 5 s to
// read a request line.
TEST(Receiver, TheProductWaitsThreeMinutesOnPort47821) {
    Opciones o;
    EXPECT_EQ(o.puerto, 47821);
    EXPECT_EQ(o.espera, 180s);
    EXPECT_EQ(o.pausa, 120ms);
    EXPECT_EQ(o.lectura, 5s);
}

}  // namespace
}  // namespace volcet::oauth
