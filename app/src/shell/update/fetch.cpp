/*
 * One libcurl easy handle downloads the updater's file. fetch owns a Transfer on its stack and
 * hands its address to both callbacks: on_data collects the bytes under the cap and reports
 * progress, and on_progress asks whether to cancel. After the transfer, failure_text maps
 * libcurl's code, the HTTP status and the Transfer's over_cap flag to the texts the page shows.
 */
#include "shell/update/fetch.h"

#include <mutex>

#include <curl/curl.h>

namespace varelune::shell::update {

namespace {

// over_cap lets failure_text tell a write stopped by the cap from other write errors. started
// makes the start event fire once, whatever the number of pieces.
struct Transfer {
    std::vector<std::uint8_t> body;
    std::uint64_t max_bytes = 0;
    bool over_cap = false;
    bool started = false;
    CURL* curl = nullptr;
    const FetchEvents* events = nullptr;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The start is reported on the first piece. libcurl gives -1 as the content length when the
    // server announced none, and that becomes an empty optional.
    if (!t.started) {
        t.started = true;
        if (t.events != nullptr && t.events->started) {
            curl_off_t length = -1;
            curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            t.events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                          : std::nullopt);
        }
    }
    // For example, with max_bytes 1000, 900 bytes held and a 200-byte piece, the piece is refused.
    // Returning less than n makes libcurl end the transfer with CURLE_WRITE_ERROR, and a cap of 0
    // refuses any non-empty piece.
    if (t.body.size() + n > t.max_bytes) {
        t.over_cap = true;
        return 0;
    }
    t.body.insert(t.body.end(), data, data + n);
    // Only accepted pieces are reported, so the chunk sizes add up to the size of the returned
    // body.
    if (t.events != nullptr && t.events->chunk) t.events->chunk(n);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& t = *static_cast<Transfer*>(user);
    // A nonzero return from libcurl's transfer-info callback aborts the transfer with
    // CURLE_ABORTED_BY_CALLBACK, which failure_text reports as a cancel.
    return t.events != nullptr && t.events->cancelled && t.events->cancelled() ? 1 : 0;
}

std::string failure_text(CURLcode code, long status, const Transfer& t) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return std::string(NO_ANSWER_IN_TIME);
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return std::string(NOT_VERIFIED);
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return std::string(INCOMPLETE);
        case CURLE_ABORTED_BY_CALLBACK:
            return "The update download was cancelled.";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return "The update server could not be reached.";
        case CURLE_WRITE_ERROR:
            // A write error without the cap flag falls through to the generic text with libcurl's
            // own description.
            if (t.over_cap) return std::string(INVALID_ANSWER);
            break;
        case CURLE_OK:
            // A completed transfer with another status gives, for example, "The update server
            // answered with status 404."; a 200 falls through to the generic text.
            if (status != 200) return "The update server answered with status " + std::to_string(status) + ".";
            break;
        default:
            break;
    }
    return std::string("The update server could not be reached: ") + curl_easy_strerror(code) + ".";
}

}  // namespace

models::Result<std::vector<std::uint8_t>, std::string> fetch(const std::string& url, const FetchLimits& limits,
                                                             const FetchEvents* events) {
    using Out = models::Result<std::vector<std::uint8_t>, std::string>;
    static std::once_flag once;
    // call_once makes libcurl's global set-up run exactly once, even when several threads fetch at
    // the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (url.rfind("https://", 0) != 0) return Out::failure(std::string(NOT_VERIFIED));

    CURL* curl = curl_easy_init();
    if (curl == nullptr) return Out::failure("The update server could not be reached.");
    Transfer t;
    t.max_bytes = limits.max_bytes;
    t.curl = curl;
    t.events = events;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Both the first request and every redirect are restricted to HTTPS, so a redirect to plain
    // HTTP fails the transfer.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!limits.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, limits.ca_file.c_str());
    // NOSIGNAL stops libcurl from using signals for its time-outs, which a process with several
    // threads needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The time-out covers the whole transfer, redirects and body included, not just the
    // connection.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Progress reporting must be switched on, or libcurl never calls on_progress and cancellation
    // is never checked.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Varelune updater");
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // The status is read before cleanup because the handle is freed right after. It stays 0 when
    // no response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // Only a final status of exactly 200 succeeds; any other status after redirects fails, even
    // though the body may have been read.
    if (code != CURLE_OK || status != 200) return Out::failure(failure_text(code, status, t));
    // An empty answer never passed through on_data: the start is still owed.
    if (!t.started && events != nullptr && events->started) events->started(0);
    return std::move(t.body);
}

}  // namespace varelune::shell::update
