// A slower link on the loopback: relays a server's Unix socket to one of
// its own, holding every chunk for half the round trip each way, until it
// is ended by a signal. For launching the real program over such a link.
#include "RelayProxy.h"

#include "BenchSupport.h"

#include <csignal>
#include <iostream>
#include <unistd.h>

int main(int argc, char **argv)
{
    const std::string listen = bench::textOption(argc, argv, "listen");
    const std::string target = bench::textOption(argc, argv, "target");
    const int roundTripMs = bench::intOption(argc, argv, "rtt-ms", 50);
    if (listen.empty() || target.empty()) {
        std::cerr << "usage: bench_delay_proxy --listen SOCKET --target SOCKET [--rtt-ms N]\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    RelayProxy proxy(listen, target, roundTripMs / 2);
    std::cout << "ready" << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    std::cerr << proxy.roundTrips() << " round trips relayed\n";
    return 0;
}
