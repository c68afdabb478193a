/*
 * Creates a throwaway certificate authority with the openssl command and runs an HTTPS server on a
 * loopback port that answers requests from a table of canned routes. The constructor loads the
 * server certificate, binds an ephemeral port and starts an acceptor thread that polls the
 * listener and starts one worker thread per connection. Each worker reads the request head, logs
 * it, picks a route and writes the answer. mutex_ guards routes_ and seen_, so route and requests
 * can be called from the test thread while requests are served. stopping_ ends the acceptor loop
 * and any stalling answers, and the destructor joins every thread.
 */
#include "shell/testing/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace volcet::testing {
namespace fs = std::filesystem;

namespace {

void run(const std::string& command) {
    // Output is discarded, and any non-zero exit status throws with the command text.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TestAuthority make_test_authority(const fs::path& folder) {
    TestAuthority a{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    fs::path ca_key = folder / "ca.key", csr = folder / "server.csr", ext = folder / "server.ext";
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // -nodes leaves the keys unencrypted, so the server can load them without a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509" + ec + " -keyout " + quoted(ca_key) + " -out " + quoted(a.ca_cert) +
        " -days 2 -subj '/CN=volcet test authority' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    run("openssl req" + ec + " -keyout " + quoted(a.server_key) + " -out " + quoted(csr) + " -subj /CN=127.0.0.1");
    // Signs the server request with the authority's key. -CAcreateserial also leaves a serial file
    // in folder beside the key, request and extension files.
    run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(a.ca_cert) + " -CAkey " + quoted(ca_key) +
        " -CAcreateserial -out " + quoted(a.server_cert) + " -days 2 -extfile " + quoted(ext));
    return a;
}

HttpsServer::HttpsServer(const TestAuthority& authority) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // The SSL_CTX is kept as void* so the header needs no OpenSSL include; the destructor frees
    // it.
    if (!ctx || SSL_CTX_use_certificate_file(ctx, authority.server_cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, authority.server_key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the test server's certificate cannot be loaded");
    ctx_ = ctx;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so the kernel picks a free port, and getsockname reads it
    // back into port_.
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("the test server cannot listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
    // stopping_ is set first so the acceptor leaves its loop within one 50 ms poll and stalling
    // workers stop sleeping. The acceptor is joined before workers_ because only the acceptor
    // appends to that vector, which has no lock.
    stopping_ = true;
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
}

std::vector<SeenRequest> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void HttpsServer::serve() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms timeout bounds how long stopping_ goes unchecked; timeouts and poll errors
        // just loop again.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        workers_.emplace_back([this, fd] { answer(fd); });
    }
}

void HttpsServer::answer(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    auto finish = [&] {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    };
    if (SSL_accept(ssl) != 1) return finish();
    std::string request;
    char buffer[4096];
    // Only the head is read, up to the blank line, and a request body is not read. A peer that
    // closes or fails before the blank line gets no answer.
    while (request.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return finish();
        request.append(buffer, n);
    }
    SeenRequest seen;
    size_t line_end = request.find("\r\n");
    std::string line = request.substr(0, line_end);
    size_t a = line.find(' '), b = line.rfind(' ');
    // The path is everything between the first and last space of the request line, query included.
    // "GET /u?x=1 HTTP/1.1" gives "/u?x=1", so a route must be registered with its query.
    seen.path = line.substr(a + 1, b - a - 1);
    for (size_t at = line_end + 2; at < request.size();) {
        size_t end = request.find("\r\n", at);
        std::string header = request.substr(at, end - at);
        if (header.empty()) break;
        size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        // Names are lower-cased and leading spaces are dropped from values; a repeated header
        // keeps its last value.
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        std::string value = header.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        seen.headers[name] = value;
        at = end + 2;
    }
    Route r;
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
        auto it = routes_.find(seen.path);
        // Unknown paths get a 404. The route is copied so the lock is not held while writing.
        if (it == routes_.end())
            r = Route{404, "not found", "text/plain"};
        else
            r = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: " + r.content_type +
                       "\r\nConnection: close\r\n";
    // A 204 answer gets no Content-Length and no body.
    if (r.status != 204) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    head += "\r\n";
    SSL_write(ssl, head.data(), static_cast<int>(head.size()));
    if (r.status != 204) {
        // stall_after takes precedence over cut_after. With a 10-byte body and cut_after 4,
        // Content-Length still says 10, but only 4 bytes are sent before the connection closes;
        // with stall_after 4, the connection stays open until the server stops.
        long limit = r.stall_after >= 0 ? r.stall_after : r.cut_after;
        size_t send = limit >= 0 ? std::min<size_t>(limit, r.body.size()) : r.body.size();
        if (send) SSL_write(ssl, r.body.data(), static_cast<int>(send));
        if (r.stall_after >= 0)
            while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    finish();
}

}  // namespace volcet::testing
