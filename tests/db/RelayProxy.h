#pragma once

#include <atomic>
#include <string>
#include <thread>

// A relay between a server's Unix socket and clients that connect to one
// of its own, on a thread of its own: it holds each chunk for a fixed
// one-way delay in each direction, as a slower link does, and counts the
// round trips (each time a client sends after the server last answered).
// Connections accepted after stop() are refused.
class RelayProxy
{
public:
    // Listens at `listenPath`, relays to `targetPath`; throws
    // std::runtime_error where it cannot.
    RelayProxy(const std::string &listenPath, const std::string &targetPath, int oneWayDelayMs = 0);
    ~RelayProxy();
    RelayProxy(const RelayProxy &) = delete;
    RelayProxy &operator=(const RelayProxy &) = delete;

    long roundTrips() const { return m_roundTrips.load(); }
    void resetRoundTrips() { m_roundTrips.store(0); }
    // Cuts every connection at once, as a server that went away.
    void cutAll() { m_cut.store(true); }

private:
    void serve();

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::string m_target;
    int m_delayMs;
    std::atomic<long> m_roundTrips{0};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
