// Serves the page bundle over loopback HTTP with the same resolver and policy
// as the app, so page tests in a browser see the pages as the app serves them.
//   volcet-bundle-serve [port]      prints "listening <port>" once ready
#include "shell/bundle.h"
#include "shell/config.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL keeps a closed client from raising SIGPIPE; on an error or a zero return,
        // the rest of the data is dropped.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void serve(int fd, const std::string& csp) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line after the head, until the peer stops, or until 64 KiB has come
    // in.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string line = request.substr(0, request.find("\r\n"));
    std::size_t first = line.find(' '), second = line.find(' ', first + 1);
    // The target is taken between the first two spaces and then cut at "?" or "#". "GET
    // /app/index.html?v=2 HTTP/1.1" gives "/app/index.html", and a line without a space asks for
    // "/".
    std::string target = first == std::string::npos ? "/" : line.substr(first + 1, second - first - 1);
    target = target.substr(0, target.find_first_of("?#"));
    auto page = volcet::answer_request(volcet::builtin_bundle(), target, csp);
    std::string head;
    // An empty result from answer_request is answered as a 404 with no body.
    if (!page) {
        head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(fd, head);
    } else {
        head = "HTTP/1.1 200 OK\r\nContent-Type: " + page->content_type +
               "\r\nContent-Length: " + std::to_string(page->body.size()) +
               "\r\nCache-Control: no-store\r\nConnection: close\r\n";
        // Only pages that carry a policy get the Content-Security-Policy header.
        if (page->csp) head += "Content-Security-Policy: " + *page->csp + "\r\n";
        send_all(fd, head + "\r\n" + page->body);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string csp = volcet::builtin_configuration().csp;
    // Port 0, which atoi also gives for text that is not a number, lets the kernel pick the port.
    // The chosen port is read back and printed.
    int port = argc > 1 ? std::atoi(argv[1]) : 0;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 64) != 0) {
        std::perror("volcet-bundle-serve");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening %d\n", ntohs(address.sin_port));
    // Flushed at once so that a parent reading stdout through a pipe sees the port.
    std::fflush(stdout);
    for (;;) {
        int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Each connection gets a detached thread with its own copy of the policy, and the loop
        // never ends.
        std::thread(serve, client, csp).detach();
    }
}
