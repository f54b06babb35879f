#pragma once

// The proxies the upload tests go through: Debian's tinyproxy, started for one test on 127.0.0.1
// with a configuration made in a folder of its own, and a stand-in for what a real proxy will not
// do on demand (keep silent, or answer CONNECT with a chosen refusal).

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

class TinyProxy
{
public:
    struct Credentials
    {
        std::string user;
        std::string password;
    };

    // With credentials, the proxy asks for them (BasicAuth).
    explicit TinyProxy(std::optional<Credentials> credentials = std::nullopt);
    ~TinyProxy();
    TinyProxy(const TinyProxy &) = delete;
    TinyProxy &operator=(const TinyProxy &) = delete;

    // The program, when it is installed; empty otherwise.
    static std::string program();

    // True once the proxy accepts connections; error() says why not.
    bool running() const { return port_ != 0; }
    const std::string &error() const { return error_; }
    std::uint16_t port() const { return port_; }
    // What the proxy wrote to its log so far.
    std::string log() const;

private:
    std::string directory_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
};

// A proxy that takes connections on 127.0.0.1 and reads each request head; then either never
// answers (an empty answer) or sends answer and closes.
class StandInProxy
{
public:
    explicit StandInProxy(std::string answer = {});
    ~StandInProxy();
    StandInProxy(const StandInProxy &) = delete;
    StandInProxy &operator=(const StandInProxy &) = delete;

    std::uint16_t port() const { return port_; }
    // The request heads received so far, each up to and including its blank line.
    std::vector<std::string> requests() const;
    // Blocks until a request head has arrived, for at most a few seconds.
    bool waitForRequest() const;

private:
    void serve();

    std::string answer_;
    int listener_ = -1;
    int stop_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> requests_;
};
