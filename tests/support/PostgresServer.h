#pragma once

// A private PostgreSQL server for one test program, from Debian's packages: initdb into a
// temporary folder, the server listening on 127.0.0.1 on a free port and on a socket in that
// folder, stopped by its PID and removed at destruction. PostgreSQL refuses to run as root, so
// under root (as CI runs) the server and initdb run as the unprivileged user "nobody".

#include <chrono>
#include <cstdint>
#include <string>

#include <sys/types.h>

class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Makes the cluster and starts the server; true once it accepts connections. A restart
    // listens on the port of the last start again when it is free. False with
    // error() set (and the server's own words in it) when a step fails or the time runs out.
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // A fast shutdown (SIGINT), SIGKILL after the grace period. The cluster stays for a restart.
    bool stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

    bool running() const { return m_pid > 0; }
    const std::string &error() const { return m_error; }
    std::uint16_t port() const { return m_port; }
    // The superuser, who may log in without a password over loopback and the socket.
    static constexpr const char *Superuser = "korvan_admin";

    // Runs SQL as the superuser through psql, stopping at the first error; error() has psql's
    // words when it fails.
    bool execute(const std::string &sql, const std::string &database = "postgres");
    // postgresql://role@127.0.0.1:port/database
    std::string uri(const std::string &role, const std::string &database) const;
    // What the server wrote to its log, for failure messages.
    std::string serverOutput() const;

private:
    bool initCluster(std::chrono::milliseconds timeout);
    bool waitUntilAccepting(std::chrono::milliseconds timeout);
    bool fail(std::string text);

    std::string m_dir;
    std::string m_error;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
    bool m_initialised = false;
};
