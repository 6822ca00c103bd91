// HTTP GET over libcurl: TLS peer and host verification always on, a total
// time limit, an optional user agent, redirects only to https (at most 10),
// status codes with their IANA reason phrases, and response bodies as bytes.
// One Session serves every request of a run: connections are kept alive and
// multiplexed over HTTP/2 where the server offers it, TLS sessions resumed,
// and the trust store loaded once.
//
// Two kinds of failure are told apart, because callers treat them
// differently:
//   * the request fails (Result error of Client::get): nothing arrived that
//     can be answered on - connection, TLS, sending, the time limit before
//     the final response head, a refused or endless redirect;
//   * the body cannot be read (error inside Response::body): the final
//     response head arrived, then the transfer broke off (truncated, reset,
//     the time limit, the body size limit).
// Either error says in German what failed and with which host ("Keine
// Verbindung zu aur.archlinux.org"); libcurl's own text is its cause.
// The body of a response outside 200..299 is never read: the transfer stops
// after its head, so a hostile error page costs nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace rezedevi::platform::http {

struct Options {
    // Connection, sending and the whole body together; none when unset.
    std::optional<std::chrono::milliseconds> time_limit{};
    // No User-Agent header at all when unset.
    std::optional<std::string> user_agent{};
    // Trusted certificates (PEM) in place of the system's trust store.
    std::optional<std::filesystem::path> ca_bundle{};
    // Nothing this program fetches comes near this; a bigger body is a body
    // that cannot be read, not memory exhausted by a hostile server.
    std::size_t max_body_bytes = std::size_t{64} << 20;
    // A request started while the session's connection to its host is still
    // being made waits for it, to share it when the server multiplexes
    // (HTTP/2). One that must not wait opens its own connection at once: over
    // HTTP/1.1 that is the only way to run beside the first request, and
    // waiting would cost it a second connection's handshakes after the first.
    bool wait_to_share = true;
};

struct Response {
    int status = 0;
    // The bytes of a 2xx response, or why they could not be read; empty for
    // any other status.
    Result<std::string> body = std::string();

    bool success() const { return status >= 200 && status <= 299; }
};

// The IANA reason phrase, e.g. "Not Found"; "<unknown status code>" for a code
// without one.
std::string_view reason_phrase(int status);

// Code, blank and reason phrase, e.g. "404 Not Found".
std::string status_text(int status);

// The host of an address as a message names it: the authority without user
// information ("aur.archlinux.org", "127.0.0.1:8443"), escaped for the
// terminal; the whole address when it has no "scheme://".
std::string host_of(std::string_view url);

// Percent-encodes every byte outside RFC 3986's unreserved set, so the result
// can stand as a query value without ending it or adding parameters.
std::string encode_query_value(std::string_view value);

// Turns each "%XX" back into its byte; everything else stays as it is.
std::string decode_percent(std::string_view text);

// What a session has done, for tests and benchmarks to count.
struct SessionCounts {
    std::size_t requests = 0;
    // New connections, each with its own TCP and TLS handshake; a request
    // over a kept-alive or multiplexed connection adds none.
    std::size_t connections = 0;
};

class Session;

// A request sent through a session and not yet answered: take() waits for
// its outcome, once. A request never taken is dropped when its handle goes:
// its transfer stops and its answer is never read.
class Pending {
public:
    Pending() = default;
    Pending(Pending&&) noexcept;
    Pending& operator=(Pending&&) noexcept;
    ~Pending();

    Result<Response> take();
    // Its outcome is in: take() would not wait.
    bool ready() const;

private:
    friend class Client;
    Pending(std::shared_ptr<Session> session, std::uint64_t id) : session_(std::move(session)), id_(id) {}
    std::shared_ptr<Session> session_;
    std::uint64_t id_ = 0;
};

// libcurl's pools for one run: connections, DNS answers, TLS sessions and
// the CA store, shared by every request made through the session, whatever
// its options. Used from one thread. Requests sent and not yet taken (see
// Pending) run at once with those of get_all; each goes on only while the
// session waits for one of them. libcurl is loaded by the first request: a
// library that cannot be loaded is that request's error.
class Session {
public:
    Session();
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();

    Result<Response> get(const std::string& url, const Options& options);

    // Starts a request and returns at once; its outcome is had with wait(),
    // once, or it is dropped. Client::send wraps the two in a Pending.
    std::uint64_t send(const std::string& url, const Options& options);
    Result<Response> wait(std::uint64_t request);
    bool ended(std::uint64_t request) const;
    // Stops the request if it still runs and forgets its outcome.
    void drop(std::uint64_t request);

    // Each address, with at most `parallel` requests in flight at once;
    // done(index into urls, outcome) is called as each one ends, in the order
    // they end. Every request has its own time limit from its own start.
    using Done = std::function<void(std::size_t, Result<Response>)>;
    void get_all(std::span<const std::string> urls, const Options& options, std::size_t parallel,
                 const Done& done);

    SessionCounts counts() const;

    // Work for the time requests wait for the network: the pieces in turn,
    // each once, at moments when a request of this session waits for the
    // other side (its connection, handshake or answer) and nothing has come
    // in; none of them if no request waits. A new list replaces what is
    // left of the last; an empty one withdraws it. The work must not use
    // the session.
    void while_waiting(std::vector<std::function<void()>> pieces);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One kind of request (its options) over a session, its own or a shared one.
class Client {
public:
    static Client create(const Options& options = {}, std::shared_ptr<Session> session = nullptr);

    Result<Response> get(const std::string& url) { return session_->get(url, options_); }
    Pending send(const std::string& url) { return Pending(session_, session_->send(url, options_)); }
    void get_all(std::span<const std::string> urls, std::size_t parallel, const Session::Done& done) {
        session_->get_all(urls, options_, parallel, done);
    }
    const Session& session() const { return *session_; }

private:
    Client(Options options, std::shared_ptr<Session> session);

    Options options_;
    std::shared_ptr<Session> session_;
};

}  // namespace rezedevi::platform::http
