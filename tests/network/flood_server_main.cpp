// The flood server as a program of its own, for tests of other programs: it prints the COM entry
// that names it and floods every connection until it is killed.
//
//   network_flood_server raw-data|telnet-data|telnet-options|telnet-subnegotiations at-once|after-set-up

#include "tests/network/flood_server.h"

#include <cstdio>
#include <string_view>

int main(int argc, char **argv) {
    using namespace portwerk::testing;
    Flood flood{};
    const std::string_view start = argc == 3 ? argv[2] : "";
    if (argc != 3 || !ParseFlood(argv[1], &flood) || (start != "at-once" && start != "after-set-up")) {
        std::fprintf(
            stderr,
            "usage: %s raw-data|telnet-data|telnet-options|telnet-subnegotiations at-once|after-set-up\n",
            argv[0]);
        return 2;
    }
    FloodServer server(flood, start == "at-once" ? FloodStart::AtOnce : FloodStart::AfterSetUp);
    std::printf("%s\n", server.Url().c_str());
    std::fflush(stdout);
    while (true)
        ::pause();
}
