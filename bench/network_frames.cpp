// Register frames through ser2net on loopback against the same frames on the direct pty, in one
// run: the serial library, the board pty's receiver (which stamps every byte and answers reads
// at once) and a real ser2net on 127.0.0.1 serving that pty, raw and with RFC 2217.
//
//   portwerk_network_frame_bench --ser2net PATH [--frames N] [--reads N] [--json FILE]
//                                [--receiver right|never|wrong] [--certificates DIR]
//
// For each path: a write's wall time and when the board has its value, both from the first
// SENDBYTE on; a read's wall time and its reply's round trip (SENDBYTE of the address returned ->
// READBYTE returned the reply). What the network adds is the path's median minus the pty's.
// Every frame is checked: the writes carry varying values, each read is preceded by an untimed
// write of a varying value to Port A and must get it back from Port B (the receiver is wired in
// loopback), and the board must get every frame whole, as sent. A missing reply, a wrong value or
// a frame got wrong makes the run fail (status 4). --receiver never|wrong: a receiver that never
// answers, or answers off by one, for the benchmarks' own test. --certificates DIR (as
// tests/network/make_certificates.sh makes them): also both modes inside TLS with a client
// certificate, chardelay off, to set against the plain paths with chardelay off.
#include "bench/bench_options.h"
#include "bench/frame_values.h"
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
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using portwerk::bench::Clock;
using portwerk::bench::TimedCall;
namespace fs = std::filesystem;

constexpr int kBoardCom = 1;                         // the direct pty; COM2 to COM7 are its network entries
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
    int missingReplies = 0, wrongValues = 0, wrongFrames = 0;
    bool Failed() const { return missingReplies || wrongValues || wrongFrames; }
};

// A frame as the board should get it.
struct Expected {
    portwerk::LinkCommand command;
    std::uint8_t address, value;
};

// Sends `frames` writes and `reads` reads on the open port and takes their figures.
PathFigures Measure(portwerk::SerialPortLibrary &serial, const portwerk::bench::PtyReceiver &board,
                    int frames, int reads) {
    portwerk::bench::TimedRscom timed(serial);
    PathFigures figures;
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the far side settles after the open
    const std::size_t before = board.Frames().size();
    std::vector<Clock::time_point> starts;
    std::vector<Expected> expected;
    for (int i = 0; i < frames; ++i) {
        const int value = portwerk::bench::FrameValue(static_cast<std::size_t>(i));
        expected.push_back({portwerk::LinkCommand::Write, 0, static_cast<std::uint8_t>(value)});
        timed.Take();
        const auto start = Clock::now();
        portwerk::WriteRegister(timed, 0, static_cast<std::int16_t>(value));
        const auto calls = timed.Take();
        figures.writeWall.values.push_back(Ms(calls.back().end - start));
        starts.push_back(start);
        std::this_thread::sleep_for(kIdle);
    }
    for (int i = 0; i < reads; ++i) {
        const int value = portwerk::bench::FrameValue(static_cast<std::size_t>(frames + i));
        portwerk::WriteRegister(serial, 0, static_cast<std::int16_t>(value));
        expected.push_back({portwerk::LinkCommand::Write, 0, static_cast<std::uint8_t>(value)});
        std::this_thread::sleep_for(kIdle);
        timed.Take();
        const auto start = Clock::now();
        const portwerk::ReadReply reply = portwerk::ReadRegister(timed, 1);
        expected.push_back({portwerk::LinkCommand::Read, 1, 0});
        figures.missingReplies += !reply.received;
        figures.wrongValues += reply.received && reply.value != value;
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
    while (board.Frames().size() < before + expected.size() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto received = board.Frames();
    // Whole and as sent, in order; a frame missing or extra counts too.
    const std::size_t got = received.size() - before;
    figures.wrongFrames +=
        static_cast<int>(got > expected.size() ? got - expected.size() : expected.size() - got);
    for (std::size_t i = 0; i < std::min(got, expected.size()); ++i) {
        const portwerk::bench::ReceivedFrame &frame = received[before + i];
        const Expected &e = expected[i];
        figures.wrongFrames += frame.command != e.command || frame.address != e.address ||
                               (e.command == portwerk::LinkCommand::Write && frame.value != e.value);
    }
    for (int i = 0; i < frames && before + std::size_t(i) < received.size(); ++i)
        figures.writeAtBoard.values.push_back(
            Ms(received[before + std::size_t(i)].valueAt - starts[std::size_t(i)]));
    return figures;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv); // as in the window program, which owns one
    namespace po = portwerk::program_options;
    std::string ser2net, json, certificates;
    int frames = 200, reads = 50;
    portwerk::bench::Answers answers = portwerk::bench::Answers::Right;
    const auto options =
        po::MakeApp("portwerk_network_frame_bench",
                    "Times register frames through ser2net on 127.0.0.1, raw and RFC 2217, against the\n"
                    "same frames on the direct pty, round by round, every frame checked.",
                    portwerk::bench::kBenchStatuses);
    options->add_option("--ser2net", ser2net, "the ser2net program, needed");
    options->add_option("--frames", frames, "write frames per path")->check(CLI::PositiveNumber);
    options->add_option("--reads", reads, "read frames per path")->check(CLI::PositiveNumber);
    options->add_option("--json", json, "write the figures to this file");
    options->add_option(
        "--certificates", certificates,
        "also inside TLS, with the certificates that tests/network/make_certificates.sh makes here");
    portwerk::bench::AddReceiverOption(*options, answers);
    if (const auto status = po::Parse(*options, argc, argv, std::cout, std::cerr))
        return *status;
    if (ser2net.empty())
        return po::ReportUsageError("portwerk_network_frame_bench", "--ser2net is needed", std::cerr);

    // A port folder of this run only, so that no COM name reaches a real port.
    std::string pattern = (fs::temp_directory_path() / "portwerk-network-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror(pattern.c_str());
        return po::kFailed;
    }
    const fs::path root = pattern;
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);

    int status = 0;
    {
        portwerk::bench::PtyReceiver board(kBoardCom, answers);
        // ser2net as configured by default, and with its wait for more bytes from the device off.
        portwerk::testing::Ser2net server(ser2net, board.DevicePath());
        portwerk::testing::Ser2net prompt(ser2net, board.DevicePath(), "9600n81", false);
        const fs::path ports = root / "portwerk" / "ports";
        std::ofstream(ports / "COM2") << server.RawUrl() << "\n";
        std::ofstream(ports / "COM3") << server.Rfc2217Url() << "\n";
        std::ofstream(ports / "COM4") << prompt.RawUrl() << "\n";
        std::ofstream(ports / "COM5") << prompt.Rfc2217Url() << "\n";
        std::vector<std::pair<const char *, int>> paths = {
            {"pty", 1}, {"raw", 2}, {"rfc2217", 3}, {"raw_prompt", 4}, {"rfc2217_prompt", 5}};
        std::optional<portwerk::testing::Ser2net> tls;
        if (!certificates.empty()) {
            const fs::path dir = certificates;
            tls.emplace(ser2net, board.DevicePath(), "9600n81", false,
                        portwerk::testing::Ser2netTls{(dir / "server.key").string(),
                                                      (dir / "server.crt").string(),
                                                      (dir / "authdir").string()});
            const std::string settings = "ca=" + (dir / "ca.crt").string() +
                                         "\ncert=" + (dir / "client.crt").string() +
                                         "\nkey=" + (dir / "client.key").string() + "\n";
            std::ofstream(ports / "COM6") << tls->RawUrl() << "\n" << settings;
            std::ofstream(ports / "COM7") << tls->Rfc2217Url() << "\n" << settings;
            paths.insert(paths.end(), {{"tls_prompt", 6}, {"rfc2217_tls_prompt", 7}});
        }

        portwerk::SerialPortLibrary serial(
            [](int n) { return portwerk::ResolveComPort(n, portwerk::PortDirectory(), {}); });
        std::map<std::string, PathFigures> results;
        // Round by round, so that a change in the machine's load falls on every path alike.
        const int rounds = 4;
        for (int round = 0; round < rounds && status == 0; ++round) {
            for (const auto &[name, com] : paths) {
                if (serial.OPENCOM(portwerk::SettingsText(static_cast<std::int16_t>(com)).c_str()) == 0) {
                    std::fprintf(stderr, "%s: %s\n", name, serial.LastMessage().c_str());
                    status = po::kPort;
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
                all.missingReplies += got.missingReplies;
                all.wrongValues += got.wrongValues;
                all.wrongFrames += got.wrongFrames;
            }
        }
        if (status == 0) {
            std::ostringstream out;
            out << "{\"write_floor_ms\": 20.0, \"read_floor_ms\": " << 10.0 + portwerk::kReceiveTimeoutMs;
            for (const auto &[name, f] : results) {
                out << ", \"" << name << "\": {\"write_wall\": " << f.writeWall.Json()
                    << ", \"write_at_board\": " << f.writeAtBoard.Json()
                    << ", \"read_wall\": " << f.readWall.Json() << ", \"read_reply\": " << f.readReply.Json()
                    << ", \"missing_replies\": " << f.missingReplies
                    << ", \"wrong_values\": " << f.wrongValues << ", \"wrong_frames\": " << f.wrongFrames
                    << "}";
                std::printf(
                    "%-14s write %.3f ms (at the board %.3f ms), read %.3f ms (reply %.3f ms), medians\n",
                    name.c_str(), portwerk::bench::Median(f.writeWall.values),
                    portwerk::bench::Median(f.writeAtBoard.values),
                    portwerk::bench::Median(f.readWall.values), portwerk::bench::Median(f.readReply.values));
                if (f.Failed()) {
                    std::printf(
                        "%-14s FAILED: missing replies %d, wrong values %d, frames the board got wrong %d\n",
                        name.c_str(), f.missingReplies, f.wrongValues, f.wrongFrames);
                    status = po::kFaultsFound;
                }
            }
            out << "}\n";
            if (!json.empty())
                std::ofstream(json) << out.str();
        }
    }
    fs::remove_all(root);
    return status;
}
