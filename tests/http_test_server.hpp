// Loopback HTTP(S) services for tests: a cpp-httplib server on 127.0.0.1 with
// an ephemeral port, serving from its own thread, and throwaway TLS
// certificates made with the openssl command.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace rezedevi::testing {

// Register handlers on server(), then start(). The destructor releases every
// handler waiting in hold() and stops the server.
class LoopbackServer {
public:
    LoopbackServer();
    // HTTPS with the given PEM certificate chain and key.
    LoopbackServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer();

    httplib::Server& server() { return *server_; }
    // How long an idle kept-alive connection stays open; before start().
    void keep_idle_connections(std::chrono::seconds limit) { keep_alive_ = limit; }
    void start();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path (https for a TLS server).
    std::string url(const std::string& path) const;

    // For handlers that must stall: waits until the server shuts down or
    // `limit` has passed.
    void hold(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    std::chrono::seconds keep_alive_{1};
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
};

// What a fake service answers with.
struct CannedReply {
    int status = 200;
    std::string body{};
    // Announce more bytes than the body has, send the body, drop the connection.
    bool truncated = false;
};
void send(httplib::Response& response, const CannedReply& reply);

// A loopback port that nobody listens on, nor will while the test process
// lives: connecting to it is refused at once.
int unused_loopback_port();

struct TestCertificates {
    std::filesystem::path ca;           // the throwaway CA's certificate
    std::filesystem::path certificate;  // server certificate signed by it
    std::filesystem::path key;          // the server's private key
};

// A new CA and a server certificate for `subject_alt_name` (for example
// "IP:127.0.0.1"), written into `dir`. Throws when openssl fails.
TestCertificates make_test_certificates(const std::filesystem::path& dir,
                                        const std::string& subject_alt_name = "IP:127.0.0.1");

}  // namespace rezedevi::testing
