#pragma once
// A small HTTP/1.1 server on 127.0.0.1 with a port of the kernel's choice, for tests that
// download: each request is answered by a handler the test gives, on a thread of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorlana::test {

struct HttpReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length announces this many bytes more than the body holds, and the connection
    // is closed after the body (a transfer cut short).
    size_t missing = 0;
    // Reads the request and never answers (until the server stops).
    bool silent = false;
};

class HttpServer {
public:
    using Handler = std::function<HttpReply(const std::string& path)>;
    explicit HttpServer(Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>/"
    std::string root() const;
    // The request heads received so far, in order (request line and headers).
    std::vector<std::string> requests() const;
    // The request paths received so far, in order.
    std::vector<std::string> paths() const;

private:
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::string> paths_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A TCP socket on 127.0.0.1 that is bound but not listening: connecting to its port is
// refused, and no other program can take the port while it lives.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A listening socket on 127.0.0.1 that never accepts: the kernel completes the connection,
// nothing ever answers.
class MuteListener {
public:
    MuteListener();
    ~MuteListener();
    MuteListener(const MuteListener&) = delete;
    MuteListener& operator=(const MuteListener&) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace vorlana::test
