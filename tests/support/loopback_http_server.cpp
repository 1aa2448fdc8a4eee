/*
 * Runs a one-thread HTTP/1.1 server on a kernel-chosen loopback port that records each request and
 * answers it from a table of canned replies keyed by path. The constructor binds, creates a pipe
 * and starts the serving thread; the destructor writes one byte to that pipe, and since every poll
 * in serve and handle also watches its read end and the byte is never read, each of them returns
 * once it is written. Connections are accepted and handled one at a time, each getting one
 * response and then a close. setReply and requests share lock_ with the serving thread.
 */
#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kelvora::test {
namespace {

std::string lowercased(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Statuses not listed get the placeholder phrase "Status".
const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; an error or
        // zero return stops sending.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname reads it back below.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error("bind or listen failed");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    // The thread starts last, once the listener and the pipe it polls exist.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    const char byte = 'x';
    (void)::write(wakeWrite_, &byte, 1);
    // The wake byte makes serve return, also when it is inside handle, before join; the
    // descriptors close only after the thread is gone.
    thread_.join();
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::string LoopbackHttpServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackHttpServer::setReply(const std::string& path, CannedReply reply) {
    std::lock_guard guard(lock_);
    replies_[path] = std::move(reply);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

void LoopbackHttpServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is retried.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++connections_;
        handle(connection);
        ::close(connection);
    }
}

void LoopbackHttpServer::handle(int connection) {
    std::string data;
    char buffer[65536];
    RecordedRequest request;
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    // Reads until the whole request is in (or the client or the test leaves).
    for (;;) {
        // Checked before polling, so a request whose body came with the headers does not wait for
        // more data.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
        pollfd fds[2] = {{connection, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
        // Parses once, on the read where the blank line first appears; headerEnd marks where that
        // blank line starts.
        if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
            std::size_t lineEnd = data.find("\r\n");
            const std::string requestLine = data.substr(0, lineEnd);
            const auto firstSpace = requestLine.find(' ');
            const auto secondSpace = requestLine.find(' ', firstSpace + 1);
            request.method = requestLine.substr(0, firstSpace);
            // For "GET /a?b HTTP/1.1" the method is GET and the target /a?b.
            request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
            std::size_t position = lineEnd + 2;
            while (position < headerEnd) {
                const std::size_t end = data.find("\r\n", position);
                const std::string line = data.substr(position, end - position);
                const auto colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string value = line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    // Names are lowercased and leading spaces stripped from values; a repeated
                    // header keeps its last value.
                    request.headers[lowercased(line.substr(0, colon))] = value;
                }
                position = end + 2;
            }
            // Without Content-Length the body is taken as empty.
            if (const auto it = request.headers.find("content-length"); it != request.headers.end())
                contentLength = std::stoul(it->second);
        }
    }
    request.body = data.substr(headerEnd + 4, contentLength);
    // The query is dropped for the reply lookup, while the recorded target keeps it.
    const std::string path = request.target.substr(0, request.target.find('?'));
    // Paths without a canned reply get 404 with the body "not found".
    CannedReply reply{404, {}, "not found", false};
    {
        std::lock_guard guard(lock_);
        requests_.push_back(request);
        if (const auto it = replies_.find(path); it != replies_.end()) reply = it->second;
    }
    // A hanging reply reads and discards input and sends nothing until the client closes or the
    // destructor wakes the thread.
    if (reply.hang) {
        // Until the client gives up or the server stops.
        for (;;) {
            pollfd fds[2] = {{connection, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (::recv(connection, buffer, sizeof buffer, 0) <= 0) return;
        }
    }
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
    // Content-Length always comes from the body, and Connection: close tells the client the socket
    // ends after this reply.
    response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    response += reply.body;
    sendAll(connection, response);
}

}  // namespace kelvora::test
