// The edge monitor's sample rate on the emulated board: the instrument library's EdgeMonitor on
// one group of chip 1 at a time (A, B, C0-3, C4-7), then on all three ports of chip 1 at once,
// each for a while, against the fast read's floor: the read frame's pause and the address's and
// the reply's byte times on the 9600-baud wire (the command byte travels while the pause runs).
//
//   portwerk_monitor_rate --rig PROGRAM [--rig-arg ARG]... [--seconds S] [--json FILE]
//
// A run whose board does not answer fails (status 3).

#include "bench/bench_options.h"
#include "instrument/edge_monitor.h"
#include "link_format/link_format.h"
#include "tests/support/rig_process.h"
#include "tests/support/temp_config_home.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace portwerk;
using namespace portwerk::instrument;
namespace fs = std::filesystem;

constexpr double kByteMs = 10.0 * 1000.0 / LINK_BAUD; // start, 8 data, stop
constexpr int kCom = 5;

double ReadFloorMs() {
    return LINK_BYTE_PAUSE_MS + 2 * kByteMs;
}

struct Watched {
    std::string name;
    std::vector<std::string> lines;
    int readsPerSample;
};

struct Rate {
    std::string name;
    int readsPerSample = 1;
    std::int64_t samples = 0;
    double periodUs = 0;
    // Samples a second for each port read: a group's rate when it shares the line with others.
    double PerReadHz() const { return periodUs > 0 ? 1e6 * readsPerSample / periodUs : 0; }
};

Rate Measure(Board &board, const Watched &watched, double seconds) {
    std::vector<MonitoredLine> lines;
    for (const std::string &line : watched.lines)
        lines.push_back(*ParseMonitoredLine(ChipIndex::One, line));
    EdgeMonitor monitor(board, lines,
                        {.duration = std::chrono::microseconds(static_cast<long long>(seconds * 1e6))});
    monitor.Run([](const EdgeEvent &) {});
    return {watched.name, watched.readsPerSample, monitor.Rounds(), monitor.SamplePeriodUs()};
}

} // namespace

int main(int argc, char **argv) {
    namespace po = program_options;
    std::string rig, jsonPath;
    std::vector<std::string> rigArgs;
    double seconds = 5;
    const auto options =
        po::MakeApp("portwerk_monitor_rate",
                    "Runs the edge monitor on each group of chip 1 of the emulated board, and on\n"
                    "the whole chip, and gives its sample rate against the fast read's floor.",
                    bench::kBenchStatuses);
    options->add_option("--rig", rig, "the emulated board's program (portwerk-rig), needed");
    options->add_option("--rig-arg", rigArgs, bench::kRigArgHelp)->allow_extra_args(false);
    options->add_option("--seconds", seconds, "how long each monitor runs (default 5)")
        ->check(CLI::PositiveNumber);
    options->add_option("--json", jsonPath, "write the figures to this file");
    if (const auto status = po::Parse(*options, argc, argv, std::cout, std::cerr))
        return *status;
    if (rig.empty())
        return po::ReportUsageError("portwerk_monitor_rate", "--rig is needed", std::cerr);

    // A port folder of its own, so that COM5 is the rig and nothing else.
    const portwerk::testing::TempConfigHome home;
    const fs::path entry = home.Root() / "portwerk" / "ports" / ("COM" + std::to_string(kCom));
    std::vector<std::string> rigArguments{"--com", std::to_string(kCom), "--wiring", "loopback"};
    rigArguments.insert(rigArguments.end(), rigArgs.begin(), rigArgs.end());
    portwerk::testing::Rig board(rig, rigArguments, home.Root() / "rig.log");
    int status = po::kFailed;
    try {
        if (!portwerk::testing::WaitFor(entry))
            throw std::runtime_error("the rig made no COM" + std::to_string(kCom) + ": " + board.Output());
        Board opened = Board::Open(Target::Com(kCom));
        const std::vector<Watched> runs{{"A", {"A"}, 1},
                                        {"B", {"B"}, 1},
                                        {"C0-3", {"C0-3"}, 1},
                                        {"C4-7", {"C4-7"}, 1},
                                        {"A, B and C", {"A", "B", "C"}, 3}};
        const double floorMs = ReadFloorMs();
        std::printf(
            "Edge monitor on chip 1 of the emulated board, %.1f s each; the fast read's floor %.3f ms "
            "(%.1f reads a second)\n",
            seconds, floorMs, 1000.0 / floorMs);
        std::vector<Rate> rates;
        for (const Watched &watched : runs) {
            rates.push_back(Measure(opened, watched, seconds));
            const Rate &r = rates.back();
            std::printf("  %-11s %6lld samples, sample period %8.3f ms, %6.2f reads a second per port "
                        "(%.3f x 1/floor)\n",
                        r.name.c_str(), static_cast<long long>(r.samples), r.periodUs / 1000, r.PerReadHz(),
                        r.PerReadHz() * floorMs / 1000);
        }
        if (!jsonPath.empty()) {
            std::ofstream out(jsonPath);
            out << "{\"seconds\": " << seconds << ", \"read_floor_ms\": " << floorMs << ", \"runs\": [";
            for (std::size_t i = 0; i < rates.size(); ++i)
                out << (i ? ", " : "") << "{\"lines\": \"" << rates[i].name
                    << "\", \"reads_per_sample\": " << rates[i].readsPerSample
                    << ", \"samples\": " << rates[i].samples
                    << ", \"sample_period_us\": " << rates[i].periodUs << "}";
            out << "]}\n";
        }
        status = po::kDone;
    } catch (const NoReply &error) {
        std::fprintf(stderr, "portwerk_monitor_rate: %s\n", error.what());
        status = po::kNoReply;
    } catch (const PortError &error) {
        std::fprintf(stderr, "portwerk_monitor_rate: %s\n", error.what());
        status = po::kPort;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "portwerk_monitor_rate: %s\n", error.what());
    }
    board.Stop();
    board.Exit();
    return status;
}
