// Wall time of the register frames through the real serial library, against the line's
// floor and against the same frames sent with pyserial, in one run, block by block.
//
//   portwerk_frame_bench --target pty|rig [--rig PATH [--rig-arg ARG]...] [--frames N] [--block N]
//                        [--python PATH] [--peer PATH] [--json FILE] [--load]
//                        [--receiver right|never|wrong]
//
// Every frame is checked: writes carry varying values, which the far side must get whole and
// unchanged; each read is preceded by an untimed write of a varying value to Port A, and its
// reply must be that value, read back on Port B through the loopback wiring. A missing reply, a
// wrong value or a frame the far side did not get whole makes the run fail (status 4).
// --receiver never|wrong: the pty receiver never answers, or answers off by one (for the
// benchmarks' own test); --rig-arg passes an argument on to the rig (a fault, a firmware).
//
// pty: the controller is a receiver in this process on a pseudo-terminal; it stamps every
//      byte as it arrives, which gives the pauses as the far side sees them.
// rig: the real firmware in the emulator (portwerk-rig), 9600-baud timing on the pty; its byte
//      log gives each byte's stop bit end in emulated cycles, hence the pauses as the firmware
//      sees them and the true end of a write on the wire.
// --load: write frames only, each sender sharing one core with a task that never sleeps (the
//      plainest busy machine), which shows how late a pause ends when the core is taken.
#include "bench/bench_options.h"
#include "bench/frame_values.h"
#include "bench/pty_receiver.h"
#include "bench/statistics.h"
#include "bench/timed_rscom.h"
#include "port_access/link.h"
#include "serial/serial_connection.h"
#include "serial/serial_port_library.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using portwerk::LinkCommand;
using portwerk::bench::Clock;
using portwerk::bench::FrameValue;
using portwerk::bench::PtyReceiver;
using portwerk::bench::ReceivedFrame;
namespace fs = std::filesystem;

constexpr int kComNumber = 1;
constexpr portwerk::RegisterAddress kWriteAddress = 0;   // chip 1, Port A
constexpr portwerk::RegisterAddress kReadAddress = 1;    // chip 1, Port B, wired to Port A
constexpr portwerk::RegisterAddress kControlAddress = 3; // chip 1's control word
constexpr int kPortAOut = 139;                           // Port A out, the rest in
constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;       // start, 8 data, stop at 9600 baud
constexpr double kAvrCyclesPerMs = 16'000.0;             // the emulated board's 16 MHz
constexpr auto kIdle = std::chrono::milliseconds(5);     // between frames, as between two clicks
constexpr auto kSettle = std::chrono::milliseconds(20);  // after an open, before the first frame

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the calling thread (user and system), like Python's time.thread_time().
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void PinToCore(pid_t task, int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    if (sched_setaffinity(task, sizeof set, &set) != 0)
        throw std::runtime_error("cannot pin a task to core " + std::to_string(core));
}

// The last core this process may run on: the one the senders and the busy task share.
int SharedCore() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        throw std::runtime_error("sched_getaffinity");
    for (int core = CPU_SETSIZE - 1; core >= 0; --core)
        if (CPU_ISSET(core, &set))
            return core;
    throw std::runtime_error("no core to run on");
}

// A process that only spins, pinned to one core, until it is killed, at the latest with the
// benchmark (an interrupted run must not leave a core spinning).
class BusyTask {
public:
    explicit BusyTask(int core) {
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(core, &set);
            sched_setaffinity(0, sizeof set, &set);
            for (;;)
                __asm__ __volatile__("" ::: "memory"); // an endless loop the compiler must keep
        }
    }
    ~BusyTask() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    BusyTask(const BusyTask &) = delete;
    BusyTask &operator=(const BusyTask &) = delete;

private:
    pid_t pid_ = 0;
};

struct Options {
    std::string target = "pty";
    std::string rig = "portwerk-rig";
    std::vector<std::string> rigArgs;
    portwerk::bench::Answers answers = portwerk::bench::Answers::Right;
    std::string python = "/usr/bin/python3";
    std::string peer;
    std::string json;
    int frames = 200;
    int block = 25;
    bool load = false;
};

// A child process with its standard input and output on pipes. It is asked to end by the
// end of its input or, for one that runs until interrupted, by SIGINT.
class Child {
public:
    enum class Ending { EndOfInput, Interrupt };

    Child(const std::vector<std::string> &command, Ending ending) : ending_(ending) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char *> argv;
        for (const std::string &arg : command)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        const int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (failed != 0) {
            close(in[1]);
            close(out[0]);
            throw std::runtime_error("cannot start " + command[0]);
        }
        input_ = fdopen(in[1], "w");
        output_ = fdopen(out[0], "r");
    }
    pid_t Pid() const { return pid_; }
    ~Child() {
        fclose(input_);
        if (ending_ == Ending::Interrupt)
            kill(pid_, SIGINT);
        if (!Ended(3000)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // Its output has ended with it, so a drain under way stops.
        if (drain_.joinable())
            drain_.join();
        fclose(output_);
    }
    // Reads and drops the output from now on, so that a chatty child never blocks on it.
    void DrainOutput() {
        drain_ = std::thread([this] {
            while (ReadLine()) {
            }
        });
    }
    void Send(const std::string &line) {
        std::fputs((line + "\n").c_str(), input_);
        std::fflush(input_);
    }
    std::optional<std::string> ReadLine() {
        char line[4096];
        if (!std::fgets(line, sizeof line, output_))
            return std::nullopt;
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

private:
    bool Ended(int waitMs) {
        for (int waited = 0; waited < waitMs; waited += 10) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return true;
            usleep(10000);
        }
        return false;
    }

    Ending ending_;
    std::thread drain_;
    pid_t pid_ = 0;
    FILE *input_ = nullptr;
    FILE *output_ = nullptr;
};

// A temporary port directory, made the one the library looks in.
class PortDirectory {
public:
    PortDirectory() {
        std::string pattern = (fs::temp_directory_path() / "portwerk-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a folder in " + fs::temp_directory_path().string());
        root_ = pattern;
        fs::create_directories(root_ / "portwerk" / "ports");
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    ~PortDirectory() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path &Root() const { return root_; }
    // The device a board registered, once it has.
    std::optional<std::string> Resolve(int com) const {
        std::error_code error;
        const fs::path target =
            fs::read_symlink(root_ / "portwerk" / "ports" / ("COM" + std::to_string(com)), error);
        if (error)
            return std::nullopt;
        return target.string();
    }

private:
    fs::path root_;
};

// One sender's frames of one kind.
struct Series {
    std::vector<double> wallMs;
    std::vector<double> gapMs;     // pauses as the receiver saw them
    std::vector<double> sendGapMs; // pauses as the sender made them: start of one byte's call to the next
    std::vector<double> cpuMs;     // CPU time of the sending thread per frame
    // Ours only, from the stamped library calls:
    std::vector<double> delayMs;    // each DELAY(10.0)
    std::vector<double> sendMs;     // each SENDBYTE
    std::vector<double> timeoutMs;  // the READBYTE that ended the drain with -1
    std::vector<double> replyMs;    // SENDBYTE of the address returned -> READBYTE returned the reply
    std::vector<double> deliveryMs; // SENDBYTE of the address returned -> receiver has it
    std::vector<double> wireEndMs;  // rig, writes: first SENDBYTE called -> the value's stop bit ends
    std::vector<Clock::time_point> addressSentAt; // for the delivery times
    std::vector<Clock::time_point> firstSentAt;   // for the wire ends
    std::vector<int> values;                      // the value of each frame: written, or expected back
    int missingReplies = 0;
    int wrongValues = 0;
    int wrongFrames = 0; // frames the far side got with another address or value
    int unseen = 0;      // frames the receiver did not get whole
    bool Failed() const { return missingReplies || wrongValues || wrongFrames || unseen; }
};

// A frame as the far side got it. On the pty the gaps are between arrival stamps; on the rig
// between the bytes' stop bit ends in emulated time.
struct SeenFrame {
    LinkCommand command;
    std::vector<std::uint8_t> bytes;        // after the command byte: address, and a write's value
    Clock::time_point commandAt, addressAt; // arrival (pty) or hand-over to the emulated UART (rig)
    std::vector<double> gapsMs;
    std::optional<double> wireEndMs; // rig: command byte handed over -> last stop bit ends
};

std::vector<SeenFrame> FromReceiver(const std::vector<ReceivedFrame> &frames) {
    std::vector<SeenFrame> seen;
    for (const ReceivedFrame &f : frames) {
        SeenFrame s{f.command,   {f.address}, f.commandAt, f.addressAt, {Ms(f.addressAt - f.commandAt)},
                    std::nullopt};
        if (f.command == LinkCommand::Write) {
            s.gapsMs.push_back(Ms(f.valueAt - f.addressAt));
            s.bytes.push_back(f.value);
        }
        seen.push_back(s);
    }
    return seen;
}

// The rig's byte log: "in|out 0xVV CYCLE NS" per byte; the bytes to the firmware make the frames.
// An in byte's cycle is its stop bit end; its start bit began one byte time before, at about the
// wall time the rig received it (the rig runs the emulator up to that moment first).
std::vector<SeenFrame> FromByteLog(const fs::path &path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("the rig wrote no byte log " + path.string());
    std::vector<SeenFrame> seen;
    std::vector<unsigned long long> cycles;
    std::vector<Clock::time_point> walls;
    std::vector<std::uint8_t> bytes;
    int command = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string direction, value;
        unsigned long long cycle = 0;
        long long ns = 0;
        if (!(words >> direction >> value >> cycle >> ns))
            throw std::runtime_error("bad line in the byte log: " + line);
        if (direction != "in")
            continue;
        const int byte = static_cast<int>(std::stoul(value, nullptr, 16));
        if (cycles.empty()) {
            if (byte != 1 && byte != 2)
                continue;
            command = byte;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(byte));
        }
        cycles.push_back(cycle);
        walls.push_back(Clock::time_point(std::chrono::nanoseconds(ns)));
        if (cycles.size() < (command == 1 ? 3u : 2u))
            continue;
        SeenFrame s{command == 1 ? LinkCommand::Write : LinkCommand::Read,
                    bytes,
                    walls[0],
                    walls[1],
                    {},
                    std::nullopt};
        for (std::size_t i = 1; i < cycles.size(); ++i)
            s.gapsMs.push_back(static_cast<double>(cycles[i] - cycles[i - 1]) / kAvrCyclesPerMs);
        s.wireEndMs = static_cast<double>(cycles.back() - cycles.front()) / kAvrCyclesPerMs + kByteMs;
        seen.push_back(s);
        cycles.clear();
        walls.clear();
        bytes.clear();
    }
    return seen;
}

struct Block {
    bool ours;
    Clock::time_point from, to;
    std::size_t firstFrame; // index of its first frame in the sender's series
};

class Bench {
public:
    explicit Bench(const Options &options) : options_(options) {
        if (options.target == "pty") {
            receiver_ = std::make_unique<PtyReceiver>(kComNumber, options.answers);
            device_ = receiver_->DevicePath();
        } else {
            byteLog_ = ports_.Root() / "bytes.log";
            std::vector<std::string> command{options.rig,      "--com",    std::to_string(kComNumber),
                                             "--wiring",       "loopback", "--byte-log",
                                             byteLog_.string()};
            command.insert(command.end(), options.rigArgs.begin(), options.rigArgs.end());
            rig_ = std::make_unique<Child>(command, Child::Ending::Interrupt);
            // The rig prints its pty path; the registration in the port directory follows.
            for (int tries = 0; tries < 200 && !ports_.Resolve(kComNumber); ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const auto device = ports_.Resolve(kComNumber);
            if (!device)
                throw std::runtime_error("the rig registered no port");
            device_ = *device;
            rig_->DrainOutput();
        }
        peer_ = std::make_unique<Child>(std::vector<std::string>{options.python, options.peer},
                                        Child::Ending::EndOfInput);
        if (options.load) {
            // Only the senders share the core; the receiver's thread, started above, runs where
            // the scheduler puts it.
            core_ = SharedCore();
            PinToCore(0, core_);
            PinToCore(peer_->Pid(), core_);
            busy_ = std::make_unique<BusyTask>(core_);
        }
    }

    void Run(LinkCommand kind) {
        const int blocks = 2 * ((options_.frames + options_.block - 1) / options_.block);
        for (int b = 0; b < blocks; ++b) {
            const bool ours = b % 2 == 0;
            Block block{ours, {}, {}, Of(kind, ours).wallMs.size()};
            if (ours)
                RunOurs(kind, block);
            else
                RunPeer(kind, block);
            blocks_[Index(kind)].push_back(block);
        }
    }

    // Pair the far side's frames with the blocks they fell in.
    void Collect() {
        std::vector<SeenFrame> frames;
        if (receiver_) {
            frames = FromReceiver(receiver_->Frames());
        } else {
            rig_.reset(); // the rig ends, and its log with it
            frames = FromByteLog(byteLog_);
        }
        for (LinkCommand kind : Kinds()) {
            for (const Block &block : blocks_[Index(kind)]) {
                Series &series = Of(kind, block.ours);
                std::size_t seen = 0;
                for (const SeenFrame &frame : frames) {
                    if (frame.command != kind || frame.commandAt < block.from || frame.commandAt > block.to)
                        continue;
                    series.gapMs.insert(series.gapMs.end(), frame.gapsMs.begin(), frame.gapsMs.end());
                    // Frames arrive in the order sent, so the n-th seen is the n-th sent.
                    const std::size_t sent = block.firstFrame + seen;
                    if (sent >= series.values.size() ||
                        frame.bytes !=
                            (kind == LinkCommand::Write
                                 ? std::vector<std::uint8_t>{kWriteAddress,
                                                             static_cast<std::uint8_t>(series.values[sent])}
                                 : std::vector<std::uint8_t>{kReadAddress}))
                        ++series.wrongFrames;
                    if (block.ours && sent < series.addressSentAt.size())
                        series.deliveryMs.push_back(Ms(frame.addressAt - series.addressSentAt[sent]));
                    if (block.ours && kind == LinkCommand::Write && frame.wireEndMs &&
                        sent < series.firstSentAt.size())
                        series.wireEndMs.push_back(Ms(frame.commandAt - series.firstSentAt[sent]) +
                                                   *frame.wireEndMs);
                    ++seen;
                }
            }
            for (bool ours : {true, false}) {
                Series &series = Of(kind, ours);
                const std::size_t gapsPerFrame = kind == LinkCommand::Write ? 2 : 1;
                series.unseen = static_cast<int>(series.wallMs.size()) -
                                static_cast<int>(series.gapMs.size() / gapsPerFrame);
            }
        }
    }

    void Report() const {
        const bool rig = options_.target == "rig";
        // Floors. SENDBYTE returns once the byte is handed on, so a write's call is its two
        // pauses; on the rig its last byte is on the wire one byte time more. A read needs its
        // address across the 9600-baud line and the reply back before its time-out starts.
        const double writeFloor = 20.0;
        const double writeWireFloor = 20.0 + kByteMs;
        const double readFloor = 10.0 + (rig ? 2 * kByteMs : 0.0) + portwerk::kReceiveTimeoutMs;
        std::ostringstream json;
        json << "{\"target\": \"" << options_.target << "\", \"write_floor_ms\": " << writeFloor
             << ", \"write_wire_floor_ms\": " << writeWireFloor << ", \"read_floor_ms\": " << readFloor;
        if (options_.load)
            json << ", \"load\": \"one busy task on the senders' core " << core_ << "\"";
        std::printf("frames on %s%s, %d of each kind per sender; ms: n, min, median, p99, max\n",
                    options_.target.c_str(), options_.load ? " under load" : "", options_.frames);
        for (LinkCommand kind : Kinds()) {
            const char *name = kind == LinkCommand::Write ? "write" : "read";
            std::printf("%s (floor %.3f ms)\n", name, kind == LinkCommand::Write ? writeFloor : readFloor);
            for (bool ours : {true, false}) {
                const Series &s = Of(kind, ours);
                const char *who = ours ? "ours" : "pyserial";
                const std::pair<const char *, const std::vector<double> *> figures[] = {
                    {"wall", &s.wallMs},   {"gap", &s.gapMs},           {"send_gap", &s.sendGapMs},
                    {"delay", &s.delayMs}, {"sendbyte", &s.sendMs},     {"timeout", &s.timeoutMs},
                    {"reply", &s.replyMs}, {"delivery", &s.deliveryMs}, {"wire_end", &s.wireEndMs},
                    {"cpu", &s.cpuMs}};
                json << ", \"" << name << "_" << who << "\": {\"missing_replies\": " << s.missingReplies
                     << ", \"wrong_values\": " << s.wrongValues << ", \"wrong_frames\": " << s.wrongFrames
                     << ", \"unseen\": " << s.unseen;
                for (const auto &[figure, values] : figures) {
                    if (values->empty())
                        continue;
                    const double min = portwerk::bench::Minimum(*values),
                                 median = portwerk::bench::Median(*values),
                                 p99 = portwerk::bench::Quantile(*values, 0.99),
                                 max = portwerk::bench::Maximum(*values);
                    std::printf("  %-8s %-9s %4zu %9.3f %9.3f %9.3f %9.3f\n", who, figure, values->size(),
                                min, median, p99, max);
                    json << ", \"" << figure << "\": {\"n\": " << values->size() << ", \"min\": " << min
                         << ", \"median\": " << median << ", \"p99\": " << p99 << ", \"max\": " << max << "}";
                }
                json << "}";
                if (s.Failed())
                    std::printf("  %-8s FAILED: missing replies %d, wrong values %d, frames the far side got "
                                "wrong %d, frames it did not get whole %d\n",
                                who, s.missingReplies, s.wrongValues, s.wrongFrames, s.unseen);
            }
        }
        json << "}\n";
        if (!options_.json.empty())
            std::ofstream(options_.json) << json.str();
    }

    bool Clean() const {
        for (const Series *s : {&series_[0][0], &series_[0][1], &series_[1][0], &series_[1][1]})
            if (s->Failed())
                return false;
        return true;
    }

private:
    std::vector<LinkCommand> Kinds() const {
        if (options_.load)
            return {LinkCommand::Write};
        return {LinkCommand::Write, LinkCommand::Read};
    }
    static int Index(LinkCommand kind) { return kind == LinkCommand::Write ? 0 : 1; }
    Series &Of(LinkCommand kind, bool ours) { return series_[Index(kind)][ours ? 0 : 1]; }
    const Series &Of(LinkCommand kind, bool ours) const { return series_[Index(kind)][ours ? 0 : 1]; }

    int FramesIn(const Series &series) const {
        return std::min(options_.block, options_.frames - static_cast<int>(series.wallMs.size()));
    }

    // Split one of our frames by its stamped library calls.
    static void Dissect(const std::vector<portwerk::bench::TimedCall> &calls, Series &series) {
        using portwerk::bench::TimedCall;
        const TimedCall *previousSend = nullptr;
        int sends = 0;
        bool replied = false;
        for (const TimedCall &call : calls) {
            if (call.kind == TimedCall::Send) {
                series.sendMs.push_back(Ms(call.end - call.start));
                if (previousSend)
                    series.sendGapMs.push_back(Ms(call.start - previousSend->start));
                if (++sends == 1)
                    series.firstSentAt.push_back(call.start);
                if (sends == 2)
                    series.addressSentAt.push_back(call.end);
                previousSend = &call;
            } else if (call.kind == TimedCall::Delay) {
                series.delayMs.push_back(Ms(call.end - call.start));
            } else if (call.result == -1) {
                series.timeoutMs.push_back(Ms(call.end - call.start));
            } else if (!replied && call.result >= 0 && previousSend) {
                series.replyMs.push_back(Ms(call.end - previousSend->end));
                replied = true;
            }
        }
    }

    void RunOurs(LinkCommand kind, Block &block) {
        Series &series = Of(kind, true);
        const int count = FramesIn(series);
        portwerk::SerialConnection connection;
        connection.ComNumber = kComNumber;
        if (!portwerk::OpenSelectedPort(library_, connection))
            throw std::runtime_error("our library cannot open COM" + std::to_string(kComNumber) + " -> " +
                                     device_);
        portwerk::SetUpLine(library_);
        std::this_thread::sleep_for(kSettle);
        portwerk::WriteRegister(library_, kControlAddress, kPortAOut);
        block.from = Clock::now();
        for (int i = 0; i < count; ++i) {
            const int value = FrameValue(series.values.size());
            series.values.push_back(value);
            if (kind == LinkCommand::Read) {
                portwerk::WriteRegister(library_, kWriteAddress, static_cast<std::int16_t>(value));
                std::this_thread::sleep_for(kIdle);
            }
            timed_.Take();
            const double cpuStart = ThreadCpuMs();
            const Clock::time_point start = Clock::now();
            if (kind == LinkCommand::Write) {
                portwerk::WriteRegister(timed_, kWriteAddress, static_cast<std::int16_t>(value));
                series.wallMs.push_back(Ms(Clock::now() - start));
            } else {
                const portwerk::ReadReply reply = portwerk::ReadRegister(timed_, kReadAddress);
                series.wallMs.push_back(Ms(Clock::now() - start));
                series.missingReplies += !reply.received;
                series.wrongValues += reply.received && reply.value != value;
            }
            series.cpuMs.push_back(ThreadCpuMs() - cpuStart);
            Dissect(timed_.Take(), series);
            // Between two clicks the window's event loop runs; let the toolkit catch up likewise.
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(kIdle);
        }
        block.to = Clock::now();
        library_.CLOSECOM();
    }

    void RunPeer(LinkCommand kind, Block &block) {
        Series &series = Of(kind, false);
        const int count = FramesIn(series);
        peer_->Send("open " + device_);
        Expect("ok");
        std::this_thread::sleep_for(kSettle);
        peer_->Send("set " + std::to_string(kControlAddress) + " " + std::to_string(kPortAOut));
        Expect("ok");
        const std::size_t first = series.values.size();
        std::string values;
        for (int i = 0; i < count; ++i) {
            series.values.push_back(FrameValue(series.values.size()));
            values += " " + std::to_string(series.values.back());
        }
        block.from = Clock::now();
        if (kind == LinkCommand::Write)
            peer_->Send("w " + std::to_string(kWriteAddress) + values);
        else
            peer_->Send("r " + std::to_string(kWriteAddress) + " " + std::to_string(kReadAddress) + values);
        for (int i = 0; i < count; ++i) {
            const std::optional<std::string> line = peer_->ReadLine();
            if (!line)
                throw std::runtime_error("the pyserial peer ended");
            std::istringstream words(*line);
            std::string tag;
            long long wall = 0, gap1 = 0, gap2OrLast = 0, cpu = 0;
            words >> tag >> wall >> gap1 >> gap2OrLast >> cpu;
            series.wallMs.push_back(static_cast<double>(wall) / 1e6);
            series.cpuMs.push_back(static_cast<double>(cpu) / 1e6);
            series.sendGapMs.push_back(static_cast<double>(gap1) / 1e6);
            if (kind == LinkCommand::Write)
                series.sendGapMs.push_back(static_cast<double>(gap2OrLast) / 1e6);
            else if (gap2OrLast < 0)
                ++series.missingReplies;
            else
                series.wrongValues += gap2OrLast != series.values[first + static_cast<std::size_t>(i)];
        }
        Expect("ok");
        block.to = Clock::now();
        peer_->Send("close");
        Expect("ok");
    }

    void Expect(const std::string &word) {
        const std::optional<std::string> line = peer_->ReadLine();
        if (!line || *line != word)
            throw std::runtime_error("the pyserial peer said: " + line.value_or("(nothing)"));
    }

    Options options_;
    PortDirectory ports_;
    std::unique_ptr<PtyReceiver> receiver_;
    std::unique_ptr<Child> rig_;
    fs::path byteLog_;
    std::unique_ptr<Child> peer_;
    int core_ = -1;
    std::unique_ptr<BusyTask> busy_;
    std::string device_;
    portwerk::SerialPortLibrary library_;
    portwerk::bench::TimedRscom timed_{library_};
    std::vector<Block> blocks_[2];
    Series series_[2][2]; // [write, read][ours, pyserial]
};

// Fills options from the command line; a status to end with when the run does not go on.
std::optional<int> Parse(int argc, char **argv, Options &options) {
    namespace po = portwerk::program_options;
    const auto app =
        po::MakeApp("portwerk_frame_bench",
                    "Times register frames through the serial library against the line's floor and\n"
                    "against the same frames sent with pyserial, block by block, every frame checked.",
                    portwerk::bench::kBenchStatuses);
    app->add_option("--target", options.target, "pty: a receiver in this process; rig: the emulated board")
        ->check(CLI::IsMember({"pty", "rig"}));
    app->add_option("--rig", options.rig, "the emulated board's program (portwerk-rig)");
    app->add_option("--rig-arg", options.rigArgs, portwerk::bench::kRigArgHelp)->allow_extra_args(false);
    portwerk::bench::AddReceiverOption(*app, options.answers);
    app->add_option("--python", options.python, "the Python that runs the pyserial peer");
    app->add_option("--peer", options.peer, "the pyserial script (bench/pyserial_frames.py), needed");
    app->add_option("--json", options.json, "write the figures to this file");
    app->add_option("--frames", options.frames, "frames of each kind per sender")->check(CLI::PositiveNumber);
    app->add_option("--block", options.block, "frames per block")->check(CLI::PositiveNumber);
    app->add_flag("--load", options.load, "write frames only, each sender sharing its core with a busy task");
    if (const auto status = po::Parse(*app, argc, argv, std::cout, std::cerr))
        return status;
    if (options.peer.empty())
        return po::ReportUsageError("portwerk_frame_bench", "--peer is needed", std::cerr);
    if (options.load && options.target != "pty")
        return po::ReportUsageError("portwerk_frame_bench", "--load runs on the pty board only", std::cerr);
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv); // as in the window program, which owns one
    Options options;
    if (const auto status = Parse(argc, argv, options))
        return *status;
    try {
        Bench bench(options);
        bench.Run(LinkCommand::Write);
        if (!options.load)
            bench.Run(LinkCommand::Read);
        bench.Collect();
        bench.Report();
        return bench.Clean() ? portwerk::program_options::kDone : portwerk::program_options::kFaultsFound;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "portwerk_frame_bench: %s\n", error.what());
        return portwerk::program_options::kFailed;
    }
}
