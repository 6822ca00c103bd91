#include "platform/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace rezedevi::http {
namespace {

struct Phrase {
    int status;
    std::string_view text;
};

// The IANA HTTP Status Code Registry (RFC 9110 names); entries marked
// "(Unused)" there have no phrase.
constexpr std::array<Phrase, 61> phrases{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

Status global_init() {
    static CURLcode rc = CURLE_FAILED_INIT;
    static std::once_flag once;
    std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
    return {};
}

// What one request has seen so far, filled in by libcurl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    std::size_t max_body_bytes = 0;
    bool in_head = false;
    bool head_has_location = false;
    // Set once the head of the response that carries the body is complete:
    // not an interim 1xx head, not a redirect that libcurl goes on to follow.
    std::optional<int> final_status{};
    bool body_skipped = false;
    bool body_too_large = false;
    std::string body{};
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t.in_head = true;
        t.head_has_location = false;
    } else if (starts_with_ignoring_case(line, "location:")) {
        // libcurl ignores an empty Location, as it then has nowhere to go.
        t.head_has_location = !utf8::trim_white_space(line.substr(9)).empty();
    } else if (t.in_head && (line == "\r\n" || line == "\n")) {
        t.in_head = false;
        long status = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        const bool interim = status < 200;
        // libcurl follows exactly the 3xx heads that carry a Location.
        const bool followed = status >= 300 && status < 400 && t.head_has_location;
        if (!interim && !followed) t.final_status = static_cast<int>(status);
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t.final_status && (*t.final_status < 200 || *t.final_status > 299)) {
        t.body_skipped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (n > t.max_body_bytes - t.body.size()) {
        t.body_too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t.body.append(data, n);
    return n;
}

}  // namespace

std::string_view reason_phrase(int status) {
    const auto it = std::lower_bound(phrases.begin(), phrases.end(), status,
                                     [](const Phrase& p, int s) { return p.status < s; });
    if (it == phrases.end() || it->status != status) return "<unknown status code>";
    return it->text;
}

std::string status_text(int status) { return fmt::format("{} {}", status, reason_phrase(status)); }

std::string encode_query_value(std::string_view value) {
    std::string out;
    // curl_easy_escape takes an int length; escape long input piecewise.
    constexpr std::size_t piece = 1 << 20;
    for (std::size_t pos = 0; pos < value.size(); pos += piece) {
        const std::string_view part = value.substr(pos, piece);
        char* escaped = curl_easy_escape(nullptr, part.data(), static_cast<int>(part.size()));
        if (escaped == nullptr) throw std::bad_alloc();
        out += escaped;
        curl_free(escaped);
    }
    return out;
}

std::string decode_percent(std::string_view text) {
    std::string out;
    // curl_easy_unescape takes an int length; long input goes piecewise, each
    // cut placed so that no "%XX" is split.
    constexpr std::size_t piece = 1 << 20;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = std::min(text.size(), pos + piece);
        if (end < text.size() && text[end - 1] == '%') {
            end -= 1;
        } else if (end < text.size() && text[end - 2] == '%') {
            end -= 2;
        }
        int length = 0;
        char* decoded = curl_easy_unescape(nullptr, text.data() + pos, static_cast<int>(end - pos), &length);
        if (decoded == nullptr) throw std::bad_alloc();
        out.append(decoded, static_cast<std::size_t>(length));
        curl_free(decoded);
        pos = end;
    }
    return out;
}

struct Client::Handle {
    CURL* curl = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    Options options;

    ~Handle() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }

    // libcurl's own words for a failure: the detailed buffer when it was
    // filled, else the generic text of the code.
    Error curl_error(CURLcode rc) const {
        if (error_buffer[0] != '\0') {
            std::string_view text(error_buffer);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
            return Error(std::string(text));
        }
        return Error(curl_easy_strerror(rc));
    }
};

namespace {

// Settings that stay the same for every request of the handle.
CURLcode configure(CURL* curl, const Options& options, char* error_buffer) {
    CURLcode rc = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy's CONNECT answer is not the server's response head.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    if (options.time_limit) set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit->count()));
    if (options.user_agent) set(CURLOPT_USERAGENT, options.user_agent->c_str());
    if (options.ca_bundle) {
        set(CURLOPT_CAINFO, options.ca_bundle->c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    return rc;
}

}  // namespace

Result<Client> Client::create(const Options& options) {
    if (auto init = global_init(); !init) return fail(std::move(init).error());
    auto handle = std::make_unique<Handle>();
    handle->options = options;
    handle->curl = curl_easy_init();
    if (handle->curl == nullptr) return fail("curl_easy_init failed");
    if (const CURLcode rc = configure(handle->curl, handle->options, handle->error_buffer);
        rc != CURLE_OK) {
        return fail(handle->curl_error(rc));
    }
    return Client(std::move(handle));
}

Client::Client(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Response> Client::get(const std::string& url) {
    Handle& h = *handle_;
    Transfer t{.curl = h.curl, .max_body_bytes = h.options.max_body_bytes};
    h.error_buffer[0] = '\0';
    curl_easy_setopt(h.curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_setopt(h.curl, CURLOPT_URL, url.c_str());
    if (rc == CURLE_OK) rc = curl_easy_perform(h.curl);

    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
        Response response{.status = static_cast<int>(status)};
        if (response.success()) response.body = std::move(t.body);
        return response;
    }
    if (!t.final_status) {
        return fail(fmt::format("error sending request for url ({})", url), h.curl_error(rc));
    }
    Response response{.status = *t.final_status};
    if (t.body_skipped) return response;
    Error cause = t.body_too_large
                      ? Error(fmt::format("response body larger than {} bytes", t.max_body_bytes))
                      : h.curl_error(rc);
    response.body = fail(fmt::format("error reading response body for url ({})", url), std::move(cause));
    return response;
}

}  // namespace rezedevi::http
