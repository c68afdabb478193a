/*
 * Implements Transport with libcurl's easy interface, creating one handle per get call. Each call
 * sets the headers, redirects that may only go to HTTPS, certificate checks, time limits and a
 * size cap. It streams the body into a Sink through on_data, then turns curl's result into either
 * a thrown std::runtime_error or a Response with the HTTP status. Global curl initialisation runs
 * once per process, in the first constructor.
 */
#include "shell/updater/transport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace volcet::update {
namespace {

struct Sink {
    std::string body;
    std::size_t max_bytes;
    bool too_big = false;
};

// The size is checked before appending, so body never grows past max_bytes; for example, with a
// limit of 100 and 90 bytes held, a 20-byte chunk is refused. Returning fewer bytes than offered
// makes curl stop the transfer. With max_bytes 0, any non-empty body fails.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (sink->body.size() + n > sink->max_bytes) {
        sink->too_big = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, n);
    return n;
}

class CurlTransport final : public Transport {
public:
    explicit CurlTransport(std::optional<std::filesystem::path> extra_ca) : extra_ca_(std::move(extra_ca)) {
        static std::once_flag once;
        // call_once ensures curl_global_init, which is not thread-safe, runs only once even when
        // several transports are created.
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    Response get(const std::string& url, const Headers& headers, const Limits& limits) override {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
        if (!curl) throw std::runtime_error("the HTTP client could not start");
        CURL* c = curl.get();
        curl_slist* list = nullptr;
        for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
        // The header list is owned from here on, so it is freed on every throw. It stays null when
        // headers is empty.
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, &curl_slist_free_all);
        Sink sink{{}, limits.max_bytes};
        // curl fills this buffer on failure. If it stays empty, the message falls back to
        // curl_easy_strerror.
        char error[CURL_ERROR_SIZE] = "";

        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "volcet-time-updater/1");
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
        // The first request may use plain HTTP, but redirects may only go to HTTPS, and at most
        // five are followed.
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        // Stops curl from using signals for its timeouts, which matters in a process with several
        // threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (extra_ca_) curl_easy_setopt(c, CURLOPT_CAINFO, extra_ca_->c_str());
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
        if (limits.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout->count()));
        // A transfer slower than one byte a second for this long has stalled.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
        // Lets curl refuse the transfer up front when the server announces a larger size. The sink
        // catches bodies that arrive without an announced size.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

        CURLcode rc = curl_easy_perform(c);
        // Either size check ends here: curl's check against the announced length, or the sink's
        // abort.
        if (sink.too_big || rc == CURLE_FILESIZE_EXCEEDED)
            throw std::runtime_error("the answer from " + url + " is larger than " + std::to_string(limits.max_bytes) +
                                     " bytes");
        // With no overall limit set, a time-out is reported as a stall. This includes the
        // 30-second connect limit running out.
        if (rc == CURLE_OPERATION_TIMEDOUT && !limits.timeout)
            throw std::runtime_error("the transfer from " + url + " stalled");
        if (rc != CURLE_OK)
            throw std::runtime_error("the request to " + url + " failed: " +
                                     (error[0] ? std::string(error) : std::string(curl_easy_strerror(rc))));
        Response r;
        // Every HTTP status, including error codes, returns normally, so callers must judge the
        // status themselves.
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
        r.body = std::move(sink.body);
        return r;
    }

private:
    std::optional<std::filesystem::path> extra_ca_;
};

}  // namespace

std::unique_ptr<Transport> make_curl_transport(std::optional<std::filesystem::path> extra_ca) {
    return std::make_unique<CurlTransport>(std::move(extra_ca));
}

}  // namespace volcet::update
