#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests, on a free port and threads of the test
// process. Each path gets a scripted reply; unknown paths get 404. Every reply closes its
// connection, and every connection has its own thread, so a stalled reply holds up nothing else.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class LoopbackHttpServer
{
public:
    struct Reply
    {
        int status = 200;
        // Sent as given, before the server's own Content-Length or Transfer-Encoding and
        // "Connection: close".
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Above 0: the body goes in chunks of this size, without a Content-Length.
        std::size_t chunkSize = 0;
        // Announces the whole body but sends only this many bytes, then keeps the connection
        // open, sending nothing, until the client closes it or the server stops.
        std::size_t stallAfter = std::string::npos;
        // The body is sent this many times over (a large body without holding it).
        std::size_t repeats = 1;
        // Above 0: the body trickles, this many bytes a second.
        std::size_t dripBytesPerSecond = 0;
        // False: no Content-Length or Transfer-Encoding of the server's own; the body ends when
        // the connection closes.
        bool framed = true;

        std::size_t Size() const { return body.size() * repeats; }
    };

    static Reply Content(const std::string& contentType, std::string body)
    {
        Reply reply;
        reply.headers = {{"Content-Type", contentType}};
        reply.body = std::move(body);
        return reply;
    }
    static Reply Redirect(const std::string& location, int status = 302)
    {
        Reply reply;
        reply.status = status;
        reply.headers = {{"Location", location}};
        return reply;
    }

    LoopbackHttpServer()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            close(listener);
            listener = -1;
            return;
        }
        port = ntohs(address.sin_port);
        acceptor = std::thread([this] { AcceptLoop(); });
    }

    ~LoopbackHttpServer()
    {
        stopping = true;
        if (acceptor.joinable())
            acceptor.join();
        std::vector<std::thread> finishing;
        {
            std::lock_guard<std::mutex> lock(mutex);
            finishing.swap(connections);
        }
        for (auto& connection : finishing)
            connection.join();
        if (listener >= 0)
            close(listener);
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool IsRunning() const { return port != 0; }
    int Port() const { return port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // Sets the reply for a path (the request target without its query).
    void Serve(const std::string& path, Reply reply)
    {
        std::lock_guard<std::mutex> lock(mutex);
        replies[path] = std::move(reply);
    }

    // The request targets received so far, in order.
    std::vector<std::string> Requests() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    // The request lines and headers received so far, in order.
    std::vector<std::string> RequestHeads() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heads;
    }
    // The connections being answered now (a stalled or trickling reply holds its own until the
    // client closes it).
    int OpenConnections() const { return answering.load(); }

private:
    static const char* ReasonOf(int status)
    {
        switch (status)
        {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 407: return "Proxy Authentication Required";
        case 500: return "Internal Server Error";
        default: return "Status";
        }
    }

    // Waits for the socket to become readable; false when the server stops first.
    bool WaitReadable(int fd) const
    {
        while (!stopping)
        {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 50) > 0)
                return true;
        }
        return false;
    }

    static bool SendAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0)
        {
            // No SIGPIPE when the client has gone: that would end the test process.
            const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    static bool SendAll(int fd, const std::string& text) { return SendAll(fd, text.data(), text.size()); }

    // Sends the bytes [from, from + count) of the repeated body.
    static bool SendBody(int fd, const Reply& reply, std::size_t from, std::size_t count)
    {
        const std::size_t size = reply.body.size();
        while (count > 0)
        {
            const std::size_t offset = from % size;
            const std::size_t part = std::min(count, size - offset);
            if (!SendAll(fd, reply.body.data() + offset, part))
                return false;
            from += part;
            count -= part;
        }
        return true;
    }

    // Waits about a second; false when the client has closed the connection or the server stops.
    bool PauseASecond(int fd) const
    {
        for (int i = 0; i < 20 && !stopping; ++i)
        {
            pollfd entry{fd, POLLIN, 0};
            char probe;
            if (poll(&entry, 1, 50) > 0 && recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                return false;
        }
        return !stopping;
    }

    void AcceptLoop()
    {
        while (WaitReadable(listener))
        {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex);
            ++answering;
            connections.emplace_back([this, client] {
                Answer(client);
                close(client);
                --answering;
            });
        }
    }

    void Answer(int client)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536)
        {
            if (!WaitReadable(client))
                return;
            const ssize_t received = recv(client, buffer, sizeof buffer, 0);
            if (received <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(received));
        }
        // "GET /path?query HTTP/1.1"
        const std::size_t start = request.find(' ');
        const std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
        if (end == std::string::npos)
            return;
        const std::string target = request.substr(start + 1, end - start - 1);
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(target);
            heads.push_back(request.substr(0, request.find("\r\n\r\n")));
            const auto found = replies.find(target.substr(0, target.find('?')));
            if (found != replies.end())
                reply = found->second;
            else
                reply.status = 404;
        }

        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonOf(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        if (reply.framed)
            head += reply.chunkSize > 0 ? std::string("Transfer-Encoding: chunked\r\n")
                                        : "Content-Length: " + std::to_string(reply.Size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (!SendAll(client, head))
            return;

        const std::size_t total = reply.Size();
        const std::size_t sendable = std::min(reply.stallAfter, total);
        // Pieces of a chunk, of the trickle's second, or of 64 KiB.
        std::size_t piece = std::size_t(64) << 10;
        if (reply.chunkSize > 0)
            piece = reply.chunkSize;
        if (reply.dripBytesPerSecond > 0)
            piece = std::min(piece, reply.dripBytesPerSecond);
        for (std::size_t at = 0; at < sendable; at += piece)
        {
            if (reply.dripBytesPerSecond > 0 && at > 0 && !PauseASecond(client))
                return;
            const std::size_t size = std::min(piece, sendable - at);
            if (reply.chunkSize > 0)
            {
                char sizeLine[32];
                std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", size);
                if (!SendAll(client, sizeLine) || !SendBody(client, reply, at, size) || !SendAll(client, "\r\n"))
                    return;
            }
            else if (!SendBody(client, reply, at, size))
                return;
        }

        if (sendable < total)
        {
            // Stalled: hold the connection until the client gives up or the server stops.
            while (WaitReadable(client))
                if (recv(client, buffer, sizeof buffer, 0) <= 0)
                    return;
            return;
        }
        if (reply.chunkSize > 0)
            SendAll(client, "0\r\n\r\n");
        shutdown(client, SHUT_WR);
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> answering{0};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<std::thread> connections;
    std::map<std::string, Reply> replies;
    std::vector<std::string> requests;
    std::vector<std::string> heads;
};
