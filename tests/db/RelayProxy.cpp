/*
 * Relays bytes between clients and a server from one thread running a poll loop. Each pass accepts
 * a client and pairs it with a new server connection, reads what has arrived into timed chunks,
 * then sends the chunks that are due. The pairs belong to that thread alone; other threads reach
 * it through atomics and the wake pipe. With a delay of 5 ms, a request and its answer take at
 * least 10 ms longer than without the relay.
 */
#include "RelayProxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The path must fit with its closing zero byte: where sun_path has 108 bytes, 107 characters pass
// and 108 are refused.
sockaddr_un addressOf(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

struct Chunk
{
    // Arrival time plus the fixed delay, so the front of a queue is due first.
    Clock::time_point due;
    std::vector<char> bytes;
};

// One side's bytes on their way to the other.
struct Direction
{
    int from = -1;
    int to = -1;
    std::deque<Chunk> held;
    bool ended = false;
};

struct Pair
{
    Direction up;    // client to server
    Direction down;  // server to client
    // Starts true so that a client's first send counts as a round trip.
    bool answeredSinceLastSend = true;
    // Each socket is the `from` of one direction and the `to` of the other, so closing both `from`
    // ends closes each socket once. A copied Pair would close them again, hence the unique_ptr in
    // serve().
    ~Pair()
    {
        ::close(up.from);
        ::close(down.from);
    }
};

bool writeAll(int fd, const char *bytes, size_t size)
{
    while (size > 0) {
        // A peer that has gone gives an error here instead of a SIGPIPE that would end the test
        // process. A send may take only part of the bytes; the loop goes on with the rest.
        const ssize_t written = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

}  // namespace

RelayProxy::RelayProxy(const std::string &listenPath, const std::string &targetPath, int oneWayDelayMs)
    : m_target(targetPath), m_delayMs(oneWayDelayMs)
{
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind refuses a path that exists, so a socket file left there is removed first.
    const sockaddr_un address = addressOf(listenPath);
    ::unlink(listenPath.c_str());
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 64) != 0 || ::pipe(m_wake) != 0)
        throw std::runtime_error("cannot listen at " + listenPath + ": " + std::strerror(errno));
    // Started last, because serve() uses the listener and the pipe from its first pass.
    m_thread = std::thread([this] { serve(); });
}

RelayProxy::~RelayProxy()
{
    m_stopping.store(true);
    // Ends a poll that is waiting. The byte is never read, so later polls return at once too until
    // the loop sees the flag.
    if (::write(m_wake[1], "x", 1) < 0) {
    }
    // The thread uses the listener and the pipe until it ends, so they are closed only after the
    // join.
    m_thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void RelayProxy::serve()
{
    std::vector<std::unique_ptr<Pair>> pairs;
    const auto delay = std::chrono::milliseconds(m_delayMs);
    while (!m_stopping.load()) {
        // Taking the request also resets it, so one cutAll() cuts once. Chunks still held are
        // dropped with their pairs. cutAll() does not wake the poll, so the cut may wait for its
        // timeout.
        if (m_cut.exchange(false))
            pairs.clear();
        // Entries 0 and 1 are the listener and the pipe; pair i follows at 2 + 2i for up and 3 +
        // 2i for down, so pair 1 has 4 and 5. The read loop below counts on this order.
        std::vector<pollfd> waits{{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (const auto &pair : pairs) {
            // The end of a stream stays readable, so an ended side no longer asks for POLLIN. poll
            // may still report a hangup; reading then only sets `ended` again.
            waits.push_back({pair->up.from, short(pair->up.ended ? 0 : POLLIN), 0});
            waits.push_back({pair->down.from, short(pair->down.ended ? 0 : POLLIN), 0});
        }
        int timeout = 50;
        const Clock::time_point now = Clock::now();
        for (const auto &pair : pairs) {
            for (const Direction *direction : {&pair->up, &pair->down}) {
                if (!direction->held.empty()) {
                    // Rounded down: a chunk due in 3.7 ms gives a wait of 3, then polls of 0 until
                    // it is due. An overdue chunk is raised to 0, as a negative timeout would make
                    // poll wait without limit.
                    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(direction->held.front().due - now).count();
                    timeout = std::min(timeout, int(std::max<long long>(wait, 0)));
                }
            }
        }
        if (::poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR)
            return;
        // A pair accepted now has no place among the waits polled.
        const size_t polled = pairs.size();
        if (waits[0].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un target = addressOf(m_target);
            // If the server cannot be reached, the client's connection is closed, so it sees the
            // link end.
            if (client >= 0 && server >= 0 && ::connect(server, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0) {
                auto pair = std::make_unique<Pair>();
                pair->up.from = client;
                pair->up.to = server;
                pair->down.from = server;
                pair->down.to = client;
                pairs.push_back(std::move(pair));
            } else {
                if (client >= 0)
                    ::close(client);
                if (server >= 0)
                    ::close(server);
            }
        }
        for (size_t i = 0; i < polled; ++i) {
            Pair &pair = *pairs[i];
            for (Direction *direction : {&pair.up, &pair.down}) {
                const pollfd &wait = waits[2 + 2 * i + (direction == &pair.down ? 1 : 0)];
                if (!(wait.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[65536];
                const ssize_t read = ::recv(direction->from, buffer, sizeof buffer, 0);
                // End of stream and error are treated alike: nothing more is read, but chunks
                // already held still go out.
                if (read <= 0) {
                    direction->ended = true;
                    continue;
                }
                if (direction == &pair.up) {
                    // Counts changes of turn, not sends: two sends, an answer and one more send
                    // make 2.
                    if (pair.answeredSinceLastSend)
                        m_roundTrips.fetch_add(1);
                    pair.answeredSinceLastSend = false;
                } else {
                    pair.answeredSinceLastSend = true;
                }
                direction->held.push_back({Clock::now() + delay, std::vector<char>(buffer, buffer + read)});
            }
        }
        // Taken after the reads, so with a delay of 0 a chunk goes out in the pass that read it.
        const Clock::time_point sendTime = Clock::now();
        for (auto it = pairs.begin(); it != pairs.end();) {
            Pair &pair = **it;
            bool broken = false;
            for (Direction *direction : {&pair.up, &pair.down}) {
                while (!direction->held.empty() && direction->held.front().due <= sendTime) {
                    const Chunk &chunk = direction->held.front();
                    if (!writeAll(direction->to, chunk.bytes.data(), chunk.bytes.size()))
                        broken = true;
                    direction->held.pop_front();
                }
                // Once one side has ended and its last chunk is sent, the whole pair is closed,
                // along with anything still held for the other way.
                if (direction->ended && direction->held.empty())
                    broken = true;
            }
            it = broken ? pairs.erase(it) : it + 1;
        }
    }
}
