// Register frames through ser2net on loopback against the same frames on the direct pty, in one
// run: the serial library, the board pty's receiver (which stamps every byte and answers reads
// at once) and a real ser2net on 127.0.0.1 serving that pty, raw and with RFC 2217.
//
//   portwerk_network_frame_bench --ser2net PATH [--frames N] [--reads N] [--json FILE]
//
// For each path: a write's wall time and when the board has its value, both from the first
// SENDBYTE on; a read's wall time and its reply's round trip (SENDBYTE of the address returned ->
// READBYTE returned the reply). What the network adds is the path's median minus the pty's.
#include "bench/pty_receiver.h"
#include "bench/statistics.h"
#include "bench/timed_rscom.h"
#include "port_access/link.h"
#include "serial/serial_connection.h"
#include "serial/serial_port_library.h"
#include "tests/support/ser2net_server.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using portwerk::bench::Clock;
using portwerk::bench::TimedCall;
namespace fs = std::filesystem;

constexpr int kBoardCom = 1;                         // the direct pty; COM2 to COM5 are its network entries
constexpr auto kIdle = std::chrono::milliseconds(5); // between frames, as between two clicks

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Series {
    std::vector<double> values;
    std::string Json() const {
        std::ostringstream out;
        out << "{\"n\": " << values.size() << ", \"median\": " << portwerk::bench::Median(values)
            << ", \"p99\": " << portwerk::bench::Quantile(values, 0.99)
            << ", \"max\": " << portwerk::bench::Maximum(values) << "}";
        return out.str();
    }
};

struct PathFigures {
    Series writeWall, writeAtBoard, readWall, readReply;
};

// Sends `frames` writes and `reads` reads on the open port and takes their figures.
PathFigures Measure(portwerk::SerialPortLibrary &serial, const portwerk::bench::PtyReceiver &board,
                    int frames, int reads) {
    portwerk::bench::TimedRscom timed(serial);
    PathFigures figures;
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the far side settles after the open
    const std::size_t before = board.Frames().size();
    std::vector<Clock::time_point> starts;
    for (int i = 0; i < frames; ++i) {
        timed.Take();
        const auto start = Clock::now();
        portwerk::WriteRegister(timed, 0, 129);
        const auto calls = timed.Take();
        figures.writeWall.values.push_back(Ms(calls.back().end - start));
        starts.push_back(start);
        std::this_thread::sleep_for(kIdle);
    }
    for (int i = 0; i < reads; ++i) {
        timed.Take();
        const auto start = Clock::now();
        portwerk::ReadRegister(timed, 1);
        const auto calls = timed.Take();
        figures.readWall.values.push_back(Ms(calls.back().end - start));
        Clock::time_point addressSent{};
        for (const TimedCall &call : calls) {
            if (call.kind == TimedCall::Send)
                addressSent = call.end;
            if (call.kind == TimedCall::Read && call.result >= 0) {
                figures.readReply.values.push_back(Ms(call.end - addressSent));
                break;
            }
        }
        std::this_thread::sleep_for(kIdle);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (board.Frames().size() < before + std::size_t(frames + reads) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto received = board.Frames();
    for (int i = 0; i < frames && before + std::size_t(i) < received.size(); ++i)
        figures.writeAtBoard.values.push_back(
            Ms(received[before + std::size_t(i)].valueAt - starts[std::size_t(i)]));
    return figures;
}

int Usage(int status) {
    std::fputs("usage: portwerk_network_frame_bench --ser2net PATH [--frames N] [--reads N] [--json FILE]\n",
               status == 0 ? stdout : stderr);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv); // as in the window program, which owns one
    std::string ser2net, json;
    int frames = 200, reads = 50;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--help")
            return Usage(0);
        if (i + 1 >= argc)
            return Usage(2);
        const std::string value = argv[++i];
        if (key == "--ser2net")
            ser2net = value;
        else if (key == "--frames")
            frames = std::max(1, std::atoi(value.c_str()));
        else if (key == "--reads")
            reads = std::max(1, std::atoi(value.c_str()));
        else if (key == "--json")
            json = value;
        else
            return Usage(2);
    }
    if (ser2net.empty())
        return Usage(2);

    // A port folder of this run only, so that no COM name reaches a real port.
    char pattern[] = "/tmp/portwerk-network-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);

    int status = 0;
    {
        portwerk::bench::PtyReceiver board(kBoardCom);
        // ser2net as configured by default, and with its wait for more bytes from the device off.
        portwerk::testing::Ser2net server(ser2net, board.DevicePath());
        portwerk::testing::Ser2net prompt(ser2net, board.DevicePath(), "9600n81", false);
        const fs::path ports = root / "portwerk" / "ports";
        std::ofstream(ports / "COM2") << server.RawUrl() << "\n";
        std::ofstream(ports / "COM3") << server.Rfc2217Url() << "\n";
        std::ofstream(ports / "COM4") << prompt.RawUrl() << "\n";
        std::ofstream(ports / "COM5") << prompt.Rfc2217Url() << "\n";

        portwerk::SerialPortLibrary serial(
            [](int n) { return portwerk::ResolveComPort(n, portwerk::PortDirectory(), {}); });
        std::map<std::string, PathFigures> results;
        // Round by round, so that a change in the machine's load falls on every path alike.
        const int rounds = 4;
        for (int round = 0; round < rounds && status == 0; ++round) {
            for (const auto &[name, com] : {std::pair{"pty", 1}, std::pair{"raw", 2}, std::pair{"rfc2217", 3},
                                            std::pair{"raw_prompt", 4}, std::pair{"rfc2217_prompt", 5}}) {
                if (serial.OPENCOM(portwerk::SettingsText(static_cast<std::int16_t>(com)).c_str()) == 0) {
                    std::fprintf(stderr, "%s: %s\n", name, serial.LastMessage().c_str());
                    status = 1;
                    break;
                }
                portwerk::SetUpLine(serial);
                PathFigures got =
                    Measure(serial, board, std::max(1, frames / rounds), std::max(1, reads / rounds));
                serial.CLOSECOM();
                PathFigures &all = results[name];
                for (auto [to, from] : {std::pair{&all.writeWall, &got.writeWall},
                                        {&all.writeAtBoard, &got.writeAtBoard},
                                        {&all.readWall, &got.readWall},
                                        {&all.readReply, &got.readReply}})
                    to->values.insert(to->values.end(), from->values.begin(), from->values.end());
            }
        }
        if (status == 0) {
            std::ostringstream out;
            out << "{\"write_floor_ms\": 20.0, \"read_floor_ms\": " << 10.0 + portwerk::kReceiveTimeoutMs;
            for (const auto &[name, f] : results) {
                out << ", \"" << name << "\": {\"write_wall\": " << f.writeWall.Json()
                    << ", \"write_at_board\": " << f.writeAtBoard.Json()
                    << ", \"read_wall\": " << f.readWall.Json() << ", \"read_reply\": " << f.readReply.Json()
                    << "}";
                std::printf(
                    "%-14s write %.3f ms (at the board %.3f ms), read %.3f ms (reply %.3f ms), medians\n",
                    name.c_str(), portwerk::bench::Median(f.writeWall.values),
                    portwerk::bench::Median(f.writeAtBoard.values),
                    portwerk::bench::Median(f.readWall.values), portwerk::bench::Median(f.readReply.values));
            }
            out << "}\n";
            if (!json.empty())
                std::ofstream(json) << out.str();
        }
    }
    fs::remove_all(root);
    return status;
}
