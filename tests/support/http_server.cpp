/*
 * Answers HTTP requests over loopback TCP with replies from a test's handler. One thread accepts
 * connections and starts a further thread for each, which reads the request head, records it under
 * the mutex, asks the handler for a reply, sends it and waits for the client to finish. Threads
 * waiting for input poll the read end of a stop pipe beside their socket, so the destructor can
 * wake them with one byte and join them before it closes the shared descriptors.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vorlana::test {
namespace {

int loopback_socket(bool do_listen, uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    if (do_listen && listen(fd, 16) != 0) throw std::runtime_error("listen");
    socklen_t len = sizeof a;
    // The address was bound with port 0, which lets the kernel choose, so the real port has to be
    // read back from the socket.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

bool send_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a client that hung up into an error return; otherwise SIGPIPE would
        // by default end the whole test program.
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        default:
            return "Status";
    }
}

}  // namespace

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = loopback_socket(true, port_);
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Started last, because the loop uses the listening socket and the stop pipe at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
    (void)!write(stop_pipe_[1], "x", 1);
    // The stop byte is never read, so the pipe stays readable for every thread that polls it. The
    // acceptor is joined first because it alone appends to workers_, which must not grow while the
    // next loop walks it.
    acceptor_.join();
    for (auto& w : workers_) w.join();
    close(listen_fd_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

std::string HttpServer::root() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<std::string> HttpServer::requests() const {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}

std::vector<std::string> HttpServer::paths() const {
    std::lock_guard<std::mutex> g(mutex_);
    return paths_;
}

void HttpServer::accept_loop() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpServer::serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) <= 0 || p[1].revents) break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
    }
    const auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) {
        close(fd);
        return;
    }
    head.resize(end);
    std::string path;
    if (const auto sp = head.find(' '); sp != std::string::npos) {
        const auto sp2 = head.find(' ', sp + 1);
        // For "GET /a.bin HTTP/1.1" sp is 3 and sp2 is 10, so six characters from index 4 give
        // "/a.bin".
        path = head.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
    }
    {
        std::lock_guard<std::mutex> g(mutex_);
        requests_.push_back(head);
        paths_.push_back(path);
    }
    // Called without the mutex, so a handler may use requests() or paths(); with several
    // connections open, handlers can run at the same time.
    const HttpReply reply = handler_(path);
    if (reply.silent) {
        pollfd p{stop_pipe_[0], POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        close(fd);
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    // A 10-byte body with missing set to 5 announces 15, so the client sees the connection end 5
    // bytes early.
    out += "Content-Length: " + std::to_string(reply.body.size() + reply.missing) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (send_all(fd, out)) send_all(fd, reply.body);
    // Only the sending side is closed here: closing a socket that still holds unread input can
    // reset the connection and cost the client the end of the reply.
    shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes.
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) <= 0 || p[1].revents || recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    close(fd);
}

ClosedPort::ClosedPort() {
    fd_ = loopback_socket(false, port_);
}
ClosedPort::~ClosedPort() {
    close(fd_);
}

MuteListener::MuteListener() {
    fd_ = loopback_socket(true, port_);
}
MuteListener::~MuteListener() {
    close(fd_);
}

}  // namespace vorlana::test
