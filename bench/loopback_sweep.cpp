// The loopback sweep on the emulated board: chip 1's Port A out, and for every value 0..N-1 a
// write of Port A and a read of Port B, which the loopback wiring brings the value back to. Run
// with the instrument library's fast read, with the window's read, and as a plain pyserial script
// (bench/pyserial_sweep.py) in the same run, against the line's floor for the sweep: per value
// the write frame's two 10 ms pauses, the read frame's pause, and the address's and the reply's
// byte times on the wire. Each pause starts when its byte is handed on, so a command byte and the
// written value travel while a pause runs; the firmware's turnaround, a few microseconds, is left
// out.
//
//   portwerk_loopback_sweep --rig PROGRAM [--rig-arg ARG]... [--values N] [--python PY --peer SCRIPT]
//                           [--json FILE]
//
// A value that comes back wrong, or not at all, is counted; any makes the run fail (status 4).
// --rig-arg passes an argument on to the rig (a fault, a firmware: for the benchmarks' own test).

#include "bench/bench_options.h"
#include "bench/statistics.h"
#include "instrument/board.h"
#include "link_format/link_format.h"
#include "tests/support/child_process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace portwerk;
using namespace portwerk::instrument;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kByteMs = 10.0 * 1000.0 / LINK_BAUD; // start, 8 data, stop
constexpr int kCom = 5;

double FloorPerValueMs() {
    return 3 * LINK_BYTE_PAUSE_MS + 2 * kByteMs;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Sweep {
    double totalMs = 0;
    std::vector<double> readMs;
    int mismatches = 0;
    int missing = 0;
    bool Failed() const { return mismatches || missing; }
};

Sweep RunSweep(Board &board, int values, ReadMode mode) {
    board.Mode(ChipIndex::One, {.a = Direction::Out});
    Sweep sweep;
    const auto start = Clock::now();
    for (int v = 0; v < values; ++v) {
        board.Write(ChipIndex::One, Group::A, v & 0xFF);
        const auto read = Clock::now();
        try {
            if (board.Read(ChipIndex::One, Group::B, mode) != (v & 0xFF))
                ++sweep.mismatches;
        } catch (const NoReply &) {
            ++sweep.missing;
        }
        sweep.readMs.push_back(Ms(Clock::now() - read));
    }
    sweep.totalMs = Ms(Clock::now() - start);
    board.Mode(ChipIndex::One, {});
    return sweep;
}

std::string Json(const Sweep &s) {
    std::ostringstream out;
    out << "{\"total_ms\": " << s.totalMs << ", \"mismatches\": " << s.mismatches
        << ", \"missing\": " << s.missing << ", \"read_median_ms\": " << bench::Median(s.readMs)
        << ", \"read_p99_ms\": " << bench::Quantile(s.readMs, 0.99) << "}";
    return out.str();
}

} // namespace

int main(int argc, char **argv) {
    namespace po = program_options;
    std::string rig, python, peer, jsonPath;
    std::vector<std::string> rigArgs;
    int values = 256;
    const auto options =
        po::MakeApp("portwerk_loopback_sweep",
                    "Writes every value to Port A and reads it back on Port B of the emulated board in\n"
                    "loopback wiring, through the instrument library with the fast read and with the\n"
                    "window's read, and as a plain pyserial script, against the line's floor.",
                    bench::kBenchStatuses);
    options->add_option("--rig", rig, "the emulated board's program (portwerk-rig), needed");
    options->add_option("--rig-arg", rigArgs, bench::kRigArgHelp)->allow_extra_args(false);
    options->add_option("--values", values, "values swept, from 0 (default 256)")->check(CLI::PositiveNumber);
    options->add_option("--python", python, "the Python that runs the pyserial script");
    options->add_option("--peer", peer, "the pyserial script (bench/pyserial_sweep.py)");
    options->add_option("--json", jsonPath, "write the figures to this file");
    if (const auto status = po::Parse(*options, argc, argv, std::cout, std::cerr))
        return *status;
    if (rig.empty())
        return po::ReportUsageError("portwerk_loopback_sweep", "--rig is needed", std::cerr);

    // A port folder of its own, so that COM5 is the rig and nothing else.
    std::string folder = (fs::temp_directory_path() / "portwerk-sweep-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::perror(folder.c_str());
        return po::kFailed;
    }
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    const fs::path entry = fs::path(folder) / "portwerk" / "ports" / ("COM" + std::to_string(kCom));
    std::vector<std::string> rigCommand{rig, "--com", std::to_string(kCom), "--wiring", "loopback"};
    rigCommand.insert(rigCommand.end(), rigArgs.begin(), rigArgs.end());
    const pid_t rigPid = portwerk::testing::SpawnWithOutput(rigCommand, fs::path(folder) / "rig.log");
    int status = po::kFailed;
    try {
        for (int i = 0; i < 500 && !fs::exists(fs::symlink_status(entry)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string device = fs::canonical(entry).string();

        Sweep fast, window;
        {
            Board board = Board::Open(Target::Com(kCom));
            fast = RunSweep(board, values, ReadMode::Fast);
        }
        std::optional<double> peerMs;
        int peerMismatches = 0, peerMissing = 0;
        if (!python.empty() && !peer.empty()) {
            const fs::path peerOut = fs::path(folder) / "peer.txt";
            const pid_t pid =
                portwerk::testing::SpawnWithOutput({python, peer, device, std::to_string(values)}, peerOut,
                                                   portwerk::testing::ChildErrors::Inherited);
            int peerStatus = 0;
            waitpid(pid, &peerStatus, 0);
            std::ifstream in(peerOut);
            double ms = 0;
            if (WIFEXITED(peerStatus) && WEXITSTATUS(peerStatus) == 0 &&
                in >> ms >> peerMismatches >> peerMissing)
                peerMs = ms;
        }
        {
            Board board = Board::Open(Target::Com(kCom));
            window = RunSweep(board, values, ReadMode::Window);
        }
        const double floorMs = values * FloorPerValueMs();
        std::printf("%d-value loopback sweep on the emulated board (write Port A, read Port B)\n", values);
        std::printf("  floor            %9.1f ms  (%.3f ms per value)\n", floorMs, FloorPerValueMs());
        std::printf("  fast read        %9.1f ms  %.3f x floor, read median %.3f ms, %d wrong, %d missing\n",
                    fast.totalMs, fast.totalMs / floorMs, bench::Median(fast.readMs), fast.mismatches,
                    fast.missing);
        if (peerMs)
            std::printf(
                "  pyserial script  %9.1f ms  %.3f x floor, %d wrong, %d missing; fast is %.3f x its time\n",
                *peerMs, *peerMs / floorMs, peerMismatches, peerMissing, fast.totalMs / *peerMs);
        else if (!peer.empty())
            std::printf("  pyserial script  FAILED: it gave no result\n");
        std::printf(
            "  window's read    %9.1f ms  %.3f x floor, read median %.3f ms, %d wrong, %d missing; fast is "
            "%.2f x faster\n",
            window.totalMs, window.totalMs / floorMs, bench::Median(window.readMs), window.mismatches,
            window.missing, window.totalMs / fast.totalMs);
        for (const auto &[name, failed] : {std::pair{"fast read", fast.Failed()},
                                           {"window's read", window.Failed()},
                                           {"pyserial script", peerMismatches || peerMissing}})
            if (failed)
                std::printf("  %s FAILED: values came back wrong or not at all\n", name);
        if (!jsonPath.empty()) {
            std::ofstream out(jsonPath);
            out << "{\"values\": " << values << ", \"floor_ms\": " << floorMs
                << ", \"floor_per_value_ms\": " << FloorPerValueMs() << ", \"fast\": " << Json(fast)
                << ", \"window\": " << Json(window);
            if (peerMs)
                out << ", \"pyserial\": {\"total_ms\": " << *peerMs << ", \"mismatches\": " << peerMismatches
                    << ", \"missing\": " << peerMissing << "}";
            out << "}\n";
        }
        const bool peerFailed = !peer.empty() && (!peerMs || peerMismatches || peerMissing);
        status = fast.Failed() || window.Failed() || peerFailed ? po::kFaultsFound : po::kDone;
    } catch (const NoReply &error) {
        std::fprintf(stderr, "portwerk_loopback_sweep: %s\n", error.what());
        status = po::kNoReply;
    } catch (const PortError &error) {
        std::fprintf(stderr, "portwerk_loopback_sweep: %s\n", error.what());
        status = po::kPort;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "portwerk_loopback_sweep: %s\n", error.what());
    }
    kill(rigPid, SIGTERM);
    waitpid(rigPid, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
