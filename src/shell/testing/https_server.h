// A small HTTPS server on loopback for tests, with a test authority made on
// the spot: fixed answers by path, a stalling answer, and a log of requests.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace volcet::testing {

struct TestAuthority {
    std::filesystem::path ca_cert, server_cert, server_key;
};
// Writes an authority and a certificate for 127.0.0.1 signed by it into
// `folder` (with the openssl command).
TestAuthority make_test_authority(const std::filesystem::path& folder);

struct Route {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Sends the headers and this many bytes of the body, then nothing more
    // until the server stops.
    long stall_after = -1;
    // Sends the headers and this many bytes of the body, then closes.
    long cut_after = -1;
};

struct SeenRequest {
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
};

class HttpsServer {
public:
    explicit HttpsServer(const TestAuthority& authority);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string url(const std::string& path) const;
    void route(const std::string& path, Route r);
    std::vector<SeenRequest> requests() const;

private:
    void serve();
    void answer(int fd);

    void* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<SeenRequest> seen_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace volcet::testing
