#pragma once
// A loopback HTTP/1.1 server for tests: real sockets on 127.0.0.1 and a port
// of the kernel's choosing, canned replies chosen by request path, and a
// record of every request received. One thread serves one connection at a
// time; each reply closes its connection. Stopped and joined by the
// destructor.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvora::test {

struct RecordedRequest {
    std::string method;
    std::string target;                         // path and query as sent
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct CannedReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hang = false;  // accept, read the request, never answer (until stopped or the client leaves)
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

    // The reply for a path (the target without its query); 404 otherwise.
    void setReply(const std::string& path, CannedReply reply);
    std::vector<RecordedRequest> requests() const;
    std::size_t connectionCount() const { return connections_.load(); }

private:
    void serve();
    void handle(int connection);

    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> connections_{0};
    mutable std::mutex lock_;
    std::map<std::string, CannedReply> replies_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

}  // namespace kelvora::test
