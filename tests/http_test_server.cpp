#include "http_test_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/process.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi::testing {
namespace fs = std::filesystem;

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(const fs::path& certificate, const fs::path& key)
    : server_(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())), tls_(true) {
    if (!server_->is_valid()) throw std::runtime_error("SSLServer rejected the certificate");
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start() {
    // Kept-alive connections would otherwise hold a worker for seconds at
    // shutdown (by default; a client that closes its own frees it at once).
    server_->set_keep_alive_timeout(keep_alive_.count());
    // As many requests over one connection as a client sends, as real
    // servers take them (cpp-httplib's default is five).
    server_->set_keep_alive_max_count(1000);
    // Head and body go out in separate writes; with Nagle's algorithm every
    // request on a kept-alive connection would wait 40 ms for a delayed ACK.
    server_->set_tcp_nodelay(true);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op for a server whose loop has not begun yet, so a test
    // that ends at once would leave the loop running and the join hanging.
    const auto deadline = std::chrono::steady_clock::now() + handshake_fallback;
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string LoopbackServer::url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void LoopbackServer::hold(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, limit, [this] { return stopping_; });
}

void send(httplib::Response& response, const CannedReply& reply) {
    response.status = reply.status;
    if (!reply.truncated) return response.set_content(reply.body, "text/plain");
    response.set_content_provider(reply.body.size() + 100, "text/plain",
                                  [body = reply.body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write(body.data(), body.size());
                                      return false;
                                  });
}

int unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        throw std::runtime_error("cannot find a free loopback port");
    }
    // Bound but never listening, and kept so until the process ends: a
    // connection is refused, and no server of a test running beside this
    // one can be given the port meanwhile.
    return ntohs(addr.sin_port);
}

namespace {

void openssl(const std::vector<std::string>& args) {
    const auto r = process::run("openssl", args);
    if (!r || !r->success()) {
        throw std::runtime_error("openssl failed: " + (r ? r->err : r.error().message()));
    }
}

}  // namespace

TestCertificates make_test_certificates(const fs::path& dir, const std::string& subject_alt_name) {
    const TestCertificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const fs::path ca_key = dir / "ca.key", request = dir / "server.csr",
                   extensions = dir / "server.ext";
    const std::vector<std::string> ec_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes"};
    std::vector<std::string> args{"req", "-x509"};
    args.insert(args.end(), ec_key.begin(), ec_key.end());
    args.insert(args.end(), {"-keyout", ca_key, "-out", c.ca, "-days", "2", "-subj",
                             "/CN=rezedevi test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                             "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl(args);

    args = {"req"};
    args.insert(args.end(), ec_key.begin(), ec_key.end());
    args.insert(args.end(), {"-keyout", c.key, "-out", request, "-subj", "/CN=rezedevi test server"});
    openssl(args);

    write_file(extensions, "subjectAltName=" + subject_alt_name +
                               "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", request, "-CA", c.ca, "-CAkey", ca_key, "-set_serial", "1",
             "-days", "2", "-extfile", extensions, "-out", c.certificate});
    return c;
}

}  // namespace rezedevi::testing
