#include "platform/http.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/curl_library.hpp"
#include "text/ascii.hpp"
#include "text/escape.hpp"
#include "text/utf8.hpp"

namespace rezedevi::platform::http {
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

// One request in flight: what it asked for, and what it has seen so far,
// filled in by libcurl's callbacks. libcurl holds pointers into it, so it
// stays in place until the request ends.
struct Transfer {
    const CurlLibrary* lib = nullptr;
    CURL* curl = nullptr;
    std::uint64_t id = 0;  // of the session's requests
    std::string url{};
    Options options{};
    std::size_t max_body_bytes = 0;
    char error_buffer[CURL_ERROR_SIZE] = {};
    bool in_head = false;
    bool head_has_location = false;
    // Set once the head of the response that carries the body is complete:
    // not an interim 1xx head, not a redirect that libcurl goes on to follow.
    std::optional<int> final_status{};
    // The address whose response redirected last; empty without a redirect.
    std::optional<std::string> redirected_from{};
    bool body_skipped = false;
    bool body_too_large = false;
    std::string body{};
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t.in_head = true;
        t.head_has_location = false;
    } else if (text::starts_with_ignoring_ascii_case(line, "location:")) {
        // libcurl ignores an empty Location, as it then has nowhere to go.
        t.head_has_location = !text::utf8::trim_white_space(line.substr(9)).empty();
    } else if (t.in_head && (line == "\r\n" || line == "\n")) {
        t.in_head = false;
        long status = 0;
        t.lib->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        const bool interim = status < 200;
        // libcurl follows exactly the 3xx heads that carry a Location.
        const bool followed = status >= 300 && status < 400 && t.head_has_location;
        if (!interim && !followed) t.final_status = static_cast<int>(status);
        if (followed) {
            const char* from = nullptr;
            t.lib->easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &from);
            t.redirected_from = from != nullptr ? from : "";
        }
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

namespace {

// RFC 3986's unreserved characters, in ASCII whatever the locale.
bool is_unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string encode_query_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (is_unreserved(c)) {
            out += c;
        } else {
            fmt::format_to(std::back_inserter(out), "%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::string decode_percent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool escape = text[i] == '%' && i + 2 < text.size();
        const int high = escape ? hex_value(text[i + 1]) : -1;
        const int low = escape ? hex_value(text[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string host_of(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return text::escape_controls(url);
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);  // user and password are nobody's business
    }
    return text::escape_controls(authority);
}

namespace {

// "30 s", "0,5 s": with a German decimal comma.
std::string seconds(std::chrono::milliseconds time) {
    std::string text = fmt::format("{:g} s", static_cast<double>(time.count()) / 1000.0);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string size_text(std::size_t bytes) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    if (bytes >= mebibyte && bytes % mebibyte == 0) return fmt::format("{} MiB", bytes / mebibyte);
    return fmt::format("{} Bytes", bytes);
}

bool is_tls_failure(CURLcode rc) {
    switch (rc) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return true;
        default: return false;
    }
}

// "http://localhost:8080" of an address: enough to show why a redirect to
// it was refused.
std::string origin_of(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    const std::string scheme(scheme_end == std::string_view::npos ? "" : url.substr(0, scheme_end + 3));
    return text::escape_controls(scheme) + host_of(url);
}

// What went wrong before a response arrived, said for the user: which step
// failed and with which host. libcurl's own words become the cause.
std::string request_failure(CURLcode rc, std::string_view url, const Transfer& t, const Options& options) {
    const std::string host = host_of(url);
    if (rc == CURLE_COULDNT_RESOLVE_HOST) return fmt::format("Konnte {} nicht auflösen (DNS)", host);
    if (rc == CURLE_COULDNT_RESOLVE_PROXY) return fmt::format("Konnte den Proxy für {} nicht auflösen", host);
    if (rc == CURLE_COULDNT_CONNECT) return fmt::format("Keine Verbindung zu {}", host);
    if (rc == CURLE_OPERATION_TIMEDOUT && options.time_limit) {
        return fmt::format("Keine Antwort von {} innerhalb von {}", host, seconds(*options.time_limit));
    }
    if (rc == CURLE_PEER_FAILED_VERIFICATION) return fmt::format("Zertifikat von {} nicht vertrauenswürdig", host);
    if (is_tls_failure(rc)) return fmt::format("Keine sichere Verbindung zu {}", host);
    if (rc == CURLE_TOO_MANY_REDIRECTS) return fmt::format("Zu viele Weiterleitungen von {}", host);
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && t.redirected_from) {
        return fmt::format("Weiterleitung von {} nach {} abgelehnt: nur https ist erlaubt",
                           host_of(*t.redirected_from), origin_of(url));
    }
    if (rc == CURLE_GOT_NOTHING) return fmt::format("Leere Antwort von {}", host);
    return fmt::format("Anfrage an {} fehlgeschlagen", host);
}

// The head arrived, the body did not.
std::string body_failure(CURLcode rc, std::string_view host, const Options& options) {
    if (rc == CURLE_OPERATION_TIMEDOUT && options.time_limit) {
        return fmt::format("Antwort von {} nicht innerhalb von {} gelesen", host, seconds(*options.time_limit));
    }
    return fmt::format("Antwort von {} brach ab", host);
}

// libcurl's own words for a failure: the detailed buffer when it was filled,
// else the generic text of the code.
Error curl_error(const Transfer& t, CURLcode rc) {
    if (t.error_buffer[0] != '\0') {
        std::string_view text(t.error_buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        return Error(std::string(text));
    }
    return Error(t.lib->easy_strerror(rc));
}

// Where the request went last: the address asked for, or where its
// redirects led.
std::string last_url(const Transfer& t) {
    const char* effective = nullptr;
    if (t.lib->easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) {
        return t.url;
    }
    return effective;
}

// What a request that libcurl has finished with `rc` gives its caller.
Result<Response> outcome(Transfer& t, CURLcode rc) {
    const Options& options = t.options;
    if (rc == CURLE_OK) {
        long status = 0;
        t.lib->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        Response response{.status = static_cast<int>(status)};
        if (response.success()) response.body = std::move(t.body);
        return response;
    }
    const std::string url = last_url(t);
    if (!t.final_status) return fail(request_failure(rc, url, t, options), curl_error(t, rc));
    const std::string host = host_of(url);
    Response response{.status = *t.final_status};
    if (t.body_skipped) return response;
    if (t.body_too_large) {
        response.body = fail(fmt::format("Antwort von {} ist größer als {}", host, size_text(t.max_body_bytes)));
    } else {
        response.body = fail(body_failure(rc, host, options), curl_error(t, rc));
    }
    return response;
}

// Which of the places of trusted certificates that libcurl was built with a
// request reads. OpenSSL 3.0 takes some 50 ms to parse a bundle of the usual
// 140-odd certificates, more than everything else a scan does, and parses it
// again for every connection unless libcurl caches the store, which it does
// only when no directory is set. From a hashed directory OpenSSL reads just
// the issuer it looks up. So: the directory when libcurl has one with hash
// links, else the bundle alone, cached for the run. Either holds the whole
// system store; neither trusts anything the two together would not.
enum class SystemTrust { Directory, Bundle, AsBuilt };

bool is_hashed_certificate_name(std::string_view name) {
    const std::size_t dot = name.find('.');
    return dot == 8 && dot + 1 < name.size() &&
           std::all_of(name.begin(), name.begin() + 8,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
           std::all_of(name.begin() + 9, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_hashed_directory(const char* path) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        if (is_hashed_certificate_name(it->path().filename().native())) return true;
    }
    return false;
}

SystemTrust system_trust(const CurlLibrary& lib, CURL* curl) {
    const char* directory = nullptr;
    const char* bundle = nullptr;
    lib.easy_getinfo(curl, CURLINFO_CAPATH, &directory);
    lib.easy_getinfo(curl, CURLINFO_CAINFO, &bundle);
    if (directory != nullptr && is_hashed_directory(directory)) return SystemTrust::Directory;
    std::error_code error;
    if (bundle != nullptr && std::filesystem::is_regular_file(bundle, error)) return SystemTrust::Bundle;
    return SystemTrust::AsBuilt;
}

// The settings of one request, on a handle fresh from curl_easy_reset.
CURLcode configure(const CurlLibrary& lib, Transfer& t, const Options& options, CURLSH* share,
                   SystemTrust trust) {
    CURL* curl = t.curl;
    CURLcode rc = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = lib.easy_setopt(curl, option, value);
    };
    // Better where the library has them, and nothing lost where it does not.
    const auto prefer = [&](CURLoption option, auto value) { lib.easy_setopt(curl, option, value); };
    set(CURLOPT_SHARE, share);
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_URL, t.url.c_str());
    set(CURLOPT_ERRORBUFFER, t.error_buffer);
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
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    if (options.time_limit) set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit->count()));
    if (options.user_agent) set(CURLOPT_USERAGENT, options.user_agent->c_str());
    constexpr const char* none = nullptr;
    if (options.ca_bundle) {
        set(CURLOPT_CAINFO, options.ca_bundle->c_str());
        set(CURLOPT_CAPATH, none);
    } else if (trust == SystemTrust::Directory) {
        set(CURLOPT_CAINFO, none);
    } else if (trust == SystemTrust::Bundle) {
        set(CURLOPT_CAPATH, none);
    }
    prefer(CURLOPT_CA_CACHE_TIMEOUT, 3600L);  // a bundle's store stays for the run
    prefer(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Requests started together wait for the first connection to a host and
    // share it when the server multiplexes, rather than each opening one.
    prefer(CURLOPT_PIPEWAIT, options.wait_to_share ? 1L : 0L);
    return rc;
}

// Whether a request waits for the other side: for its connection, its
// handshake or its answer. The name lookup before is left alone: from the
// hosts file or a cache it takes a moment, and work there would hold up
// the connections.
bool awaits_network(const std::vector<std::unique_ptr<Transfer>>& running) {
    const auto passed = [](const Transfer& t, CURLINFO stage) {
        curl_off_t at = 0;
        return t.lib->easy_getinfo(t.curl, stage, &at) == CURLE_OK && at > 0;
    };
    return std::any_of(running.begin(), running.end(), [&](const auto& t) {
        return passed(*t, CURLINFO_NAMELOOKUP_TIME_T) || passed(*t, CURLINFO_PRETRANSFER_TIME_T);
    });
}

std::size_t new_connections(const Transfer& t) {
    long count = 0;
    if (t.lib->easy_getinfo(t.curl, CURLINFO_NUM_CONNECTS, &count) != CURLE_OK || count < 0) return 0;
    return static_cast<std::size_t>(count);
}

}  // namespace

struct Session::State {
    // Made on the first request, so that a run without one never loads libcurl.
    const CurlLibrary* lib = nullptr;
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    SystemTrust trust = SystemTrust::AsBuilt;
    // Handles of finished requests, for the next ones: a handle keeps what
    // libcurl learnt about its last connection.
    std::vector<CURL*> idle;
    SessionCounts counts;
    std::deque<std::function<void()>> while_waiting;
    std::vector<std::unique_ptr<Transfer>> running;
    // Outcomes of requests that ended and were not taken yet.
    std::unordered_map<std::uint64_t, Result<Response>> ended;
    std::uint64_t next_id = 1;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // The handles first: they hold the share and belong to the multi.
        for (const auto& t : running) {
            lib->multi_remove_handle(multi, t->curl);
            lib->easy_cleanup(t->curl);
        }
        for (CURL* curl : idle) lib->easy_cleanup(curl);
        if (multi != nullptr) lib->multi_cleanup(multi);
        if (share != nullptr) lib->share_cleanup(share);
    }

    Status open();
    Result<CURL*> handle();
    Status start(Transfer& t);
    void finish(Transfer& t);
    std::uint64_t send(const std::string& url, const Options& options);
    std::vector<std::uint64_t> pump();
    bool work_while_waiting();
    void end(Transfer& t, Result<Response> result);
};

Status Session::State::open() {
    if (multi != nullptr) return {};
    auto library = curl_library();
    if (!library) return fail(std::move(library).error());
    lib = *library;
    share = lib->share_init();
    multi = lib->multi_init();
    if (share == nullptr || multi == nullptr) return fail("Konnte keine libcurl-Sitzung anlegen");
    // DNS answers and TLS sessions for every handle; connections and the CA
    // store live in the multi handle, which all requests go through.
    lib->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    lib->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    lib->multi_setopt(multi, CURLMOPT_MAXCONNECTS, 16L);
    auto probe = handle();
    if (!probe) return fail(std::move(probe).error());
    trust = system_trust(*lib, *probe);
    idle.push_back(*probe);
    return {};
}

Result<CURL*> Session::State::handle() {
    if (!idle.empty()) {
        CURL* curl = idle.back();
        idle.pop_back();
        lib->easy_reset(curl);
        return curl;
    }
    CURL* curl = lib->easy_init();
    if (curl == nullptr) return fail("Konnte keine libcurl-Sitzung anlegen");
    return curl;
}

Status Session::State::start(Transfer& t) {
    auto curl = handle();
    if (!curl) return fail(std::move(curl).error());
    t.lib = lib;
    t.curl = *curl;
    t.max_body_bytes = t.options.max_body_bytes;
    if (const CURLcode rc = configure(*lib, t, t.options, share, trust); rc != CURLE_OK) {
        Error error = curl_error(t, rc).wrap("Konnte libcurl nicht einrichten");
        idle.push_back(t.curl);
        t.curl = nullptr;
        return fail(std::move(error));
    }
    if (const CURLMcode rc = lib->multi_add_handle(multi, t.curl); rc != CURLM_OK) {
        idle.push_back(t.curl);
        t.curl = nullptr;
        return fail(lib->multi_strerror(rc));
    }
    ++counts.requests;
    return {};
}

void Session::State::finish(Transfer& t) {
    counts.connections += new_connections(t);
    lib->multi_remove_handle(multi, t.curl);
    idle.push_back(t.curl);
    t.curl = nullptr;
}

namespace {

Error refused(std::string_view url, Error why) {
    return Error(fmt::format("Anfrage an {} fehlgeschlagen", host_of(url)), std::move(why));
}

}  // namespace

std::uint64_t Session::State::send(const std::string& url, const Options& options) {
    const std::uint64_t id = next_id++;
    if (auto opened = open(); !opened) {
        ended.emplace(id, fail(refused(url, std::move(opened).error())));
        return id;
    }
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->url = url;
    t->options = options;
    if (auto started = start(*t); !started) {
        ended.emplace(id, fail(refused(url, std::move(started).error())));
        return id;
    }
    running.push_back(std::move(t));
    return id;
}

void Session::State::end(Transfer& t, Result<Response> result) {
    finish(t);
    ended.emplace(t.id, std::move(result));
    std::erase_if(running, [&](const auto& r) { return r.get() == &t; });
}

// One round of the multi handle: what arrived is taken up, and when nothing
// ended, the session waits for the network (or does a piece of the work
// handed to it for that time). The requests that ended, in the order they
// did.
std::vector<std::uint64_t> Session::State::pump() {
    std::vector<std::uint64_t> ended_now;
    if (running.empty()) return ended_now;
    int still_running = 0;
    CURLMcode rc = lib->multi_perform(multi, &still_running);
    int queued = 0;
    while (CURLMsg* message = lib->multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        char* owner = nullptr;
        lib->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        Transfer& t = *reinterpret_cast<Transfer*>(owner);
        const CURLcode result = message->data.result;  // the message dies with the handle's removal
        ended_now.push_back(t.id);
        end(t, outcome(t, result));
    }
    if (rc == CURLM_OK && ended_now.empty() && !running.empty()) {
        if (work_while_waiting()) return ended_now;  // whatever arrived meanwhile is taken up next round
        rc = lib->multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    if (rc != CURLM_OK) {
        // The multi handle itself failed: nothing in flight can end well.
        while (!running.empty()) {
            Transfer& t = *running.front();
            ended_now.push_back(t.id);
            end(t, fail(refused(t.url, Error(lib->multi_strerror(rc)))));
        }
    }
    return ended_now;
}

// One piece of the work, when a request waits for the other side and
// nothing has come in: what has, goes first, so that the next round trip
// starts before the work.
bool Session::State::work_while_waiting() {
    if (while_waiting.empty() || !awaits_network(running)) return false;
    int ready = 0;
    if (lib->multi_poll(multi, nullptr, 0, 0, &ready) != CURLM_OK || ready > 0) return false;
    std::function<void()> work = std::move(while_waiting.front());
    while_waiting.pop_front();
    work();
    return true;
}

Session::Session() : state_(std::make_unique<State>()) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

SessionCounts Session::counts() const { return state_->counts; }

void Session::while_waiting(std::vector<std::function<void()>> pieces) {
    state_->while_waiting.assign(std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
}

std::uint64_t Session::send(const std::string& url, const Options& options) { return state_->send(url, options); }

bool Session::ended(std::uint64_t request) const { return state_->ended.contains(request); }

Result<Response> Session::wait(std::uint64_t request) {
    State& s = *state_;
    const auto is_running = [&] {
        return std::any_of(s.running.begin(), s.running.end(), [&](const auto& t) { return t->id == request; });
    };
    while (!s.ended.contains(request)) {
        if (!is_running()) return fail("Anfrage unbekannt");  // taken or dropped before
        s.pump();
    }
    auto outcome = s.ended.extract(request);
    return std::move(outcome.mapped());
}

void Session::drop(std::uint64_t request) {
    State& s = *state_;
    s.ended.erase(request);
    const auto found =
        std::find_if(s.running.begin(), s.running.end(), [&](const auto& t) { return t->id == request; });
    if (found == s.running.end()) return;
    s.finish(**found);
    s.running.erase(found);
}

Result<Response> Session::get(const std::string& url, const Options& options) { return wait(send(url, options)); }

void Session::get_all(std::span<const std::string> urls, const Options& options, std::size_t parallel,
                      const Done& done) {
    State& s = *state_;
    parallel = std::max<std::size_t>(parallel, 1);
    std::unordered_map<std::uint64_t, std::size_t> index_of;  // of the requests in flight
    const auto deliver = [&](std::uint64_t id) {
        const auto found = index_of.find(id);
        if (found == index_of.end()) return;  // another caller's
        const std::size_t index = found->second;
        index_of.erase(found);
        done(index, wait(id));
    };
    std::size_t next = 0;
    while (next < urls.size() || !index_of.empty()) {
        while (index_of.size() < parallel && next < urls.size()) {
            const std::uint64_t id = s.send(urls[next], options);
            index_of.emplace(id, next++);
            if (s.ended.contains(id)) deliver(id);  // refused before it began
        }
        for (const std::uint64_t id : s.pump()) deliver(id);
    }
}

Pending::Pending(Pending&& other) noexcept
    : session_(std::move(other.session_)), id_(std::exchange(other.id_, 0)) {}

Pending& Pending::operator=(Pending&& other) noexcept {
    if (this != &other) {
        if (session_ != nullptr && id_ != 0) session_->drop(id_);
        session_ = std::move(other.session_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

Pending::~Pending() {
    if (session_ != nullptr && id_ != 0) session_->drop(id_);
}

Result<Response> Pending::take() {
    if (session_ == nullptr || id_ == 0) return fail("Anfrage unbekannt");
    return session_->wait(std::exchange(id_, 0));
}

bool Pending::ready() const { return session_ != nullptr && id_ != 0 && session_->ended(id_); }

Client Client::create(const Options& options, std::shared_ptr<Session> session) {
    return Client(options, session != nullptr ? std::move(session) : std::make_shared<Session>());
}

Client::Client(Options options, std::shared_ptr<Session> session)
    : options_(std::move(options)), session_(std::move(session)) {}

}  // namespace rezedevi::platform::http
