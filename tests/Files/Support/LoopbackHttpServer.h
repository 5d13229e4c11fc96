// A small HTTP/1.1 server for tests only: binds 127.0.0.1 on an ephemeral port, answers each
// connection from a fixed set of paths (bodies, a 404, redirects, a held and a stalled body, a body
// announced far longer than it is, a response of many header lines) and
// from any further answers a test gives it, records the requests, and stops by itself after a
// deadline.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/LoopbackPort.h"

class LoopbackHttpServer {
public:
    struct Request {
        std::string method, path, headers, body;
    };
    // Bytes of the held response: the first half goes out, the rest after Release().
    static constexpr size_t kSlowSize = 200000;
    static constexpr size_t kStallSize = 100;
    // Header bytes of /many-headers: below the client library's own limit of a response's headers.
    static constexpr size_t kManyHeaderBytes = 200000;

    // Status and body of each further path a test answers.
    using Answers = std::map<std::string, std::pair<int, std::string>>;

    explicit LoopbackHttpServer(Answers answers = {}) : m_answers(std::move(answers)) {
        int32_t port = 0;
        m_listen = kit::BindLoopback(SOCK_STREAM, &port);
        if (m_listen < 0 || listen(m_listen, 16) != 0) return;
        m_port = port;
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackHttpServer() {
        m_stop = true;
        m_release = true;
        if (m_thread.joinable()) m_thread.join();
        for (std::thread& t : m_workers) t.join();
        if (m_listen >= 0) close(m_listen);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    void Release() { m_release = true; }
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    static std::string BigBody(size_t n) {
        std::string body(n, 'a');
        for (size_t i = 0; i < n; ++i) body[i] = (char)('a' + i % 26);
        return body;
    }

private:
    void Serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_stop && std::chrono::steady_clock::now() < deadline && m_workers.size() < 64) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int client = accept(m_listen, nullptr, nullptr);
            if (client < 0) continue;
            m_workers.emplace_back([this, client] { Answer(client); });
        }
    }
    bool ReadSome(int fd, std::string& in) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        in.append(chunk, (size_t)n);
        return true;
    }
    void Send(int fd, const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += (size_t)n;
        }
    }
    void Answer(int fd) {
        std::string in;
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos)
            if (in.size() > 65536 || !ReadSome(fd, in)) return (void)close(fd);
        Request r;
        std::string head = in.substr(0, end);
        size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        r.method = head.substr(0, sp1);
        r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        r.headers = head.substr(head.find("\r\n") + 2) + "\r\n";
        size_t length = 0;
        for (const char* key : {"Content-Length: ", "content-length: "})
            if (size_t at = r.headers.find(key); at != std::string::npos) length = std::stoul(r.headers.substr(at + 16));
        r.body = in.substr(end + 4);
        while (r.body.size() < length && ReadSome(fd, r.body)) {}
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(r);
        }
        int status = 200;
        std::string body, extra = "X-Test: yes: really\r\n";
        if (const auto it = m_answers.find(r.path); it != m_answers.end()) status = it->second.first, body = it->second.second;
        else if (r.path == "/hello") body = "hello";
        else if (r.path == "/missing") status = 404, body = std::string(200, 'm');
        else if (r.path == "/big") body = BigBody(300000);
        else if (r.path == "/echo") body = r.method + " " + r.body;
        else if (r.path == "/redirect") status = 302, extra += "Location: /hello\r\n";
        else if (r.path == "/loop") status = 302, extra += "Location: /loop\r\n";
        else if (r.path != "/slow" && r.path != "/stall" && r.path != "/announced-huge" && r.path != "/many-headers")
            status = 404;
        if (r.path == "/announced-huge") {
            // A terabyte announced, ten bytes sent, then nothing until Release().
            Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\nConnection: close\r\n\r\n0123456789");
            for (int i = 0; i < 1000 && !m_release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (r.path == "/many-headers") {
            std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n";
            const std::string line = "X-Fill: " + std::string(990, 'f') + "\r\n";
            for (size_t sent = 0; sent + line.size() <= kManyHeaderBytes; sent += line.size()) head += line;
            Send(fd, head + "\r\nhello");
        } else if (r.path == "/slow" || r.path == "/stall") {
            // /stall sends a few bytes and then nothing until Release(); /slow half its body.
            std::string all = r.path == "/slow" ? BigBody(kSlowSize) : BigBody(kStallSize);
            Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(all.size()) + "\r\nConnection: close\r\n\r\n");
            Send(fd, all.substr(0, r.path == "/slow" ? all.size() / 2 : 10));
            for (int i = 0; i < 1000 && !m_release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Send(fd, all.substr(r.path == "/slow" ? all.size() / 2 : 10));
        } else {
            Send(fd, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n" + extra + "\r\n" + body);
        }
        shutdown(fd, SHUT_WR);
        close(fd);
    }

    const Answers m_answers;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_release{false};
    std::thread m_thread;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::vector<Request> m_requests;
};
