// Faults on the line, with the real serial library on a real pty and the real window driven as a
// user drives it: a device that vanishes, floods, answers more than once or is held by another
// program, and OPEN and CLOSE in any order. After each fault the window answers at once and the
// next frame reaches the device whole. Every port is a pty in a private port directory.

#include "fake_device.h"
#include "window_user.h"

#include "app/idle_line_watch.h"
#include "port_access/link.h"
#include "serial/port_locks.h"
#include "serial/serial_port_library.h"
#include "tests/support/child_program.h"
#include "tests/support/private_lock_directory.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/window_driver.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace portwerk {
namespace {

using testing::ChildProgram;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The lock files these tests plant, and Qt's own, go into a /run/lock of this process's own.
const testing::PrivateLockDirectory privateLocks;
using Clock = std::chrono::steady_clock;
using testing::Bytes;
using testing::FakeDevice;
using Reply = FakeDevice::Reply;

// The frames of the two buttons used throughout: chip 1's "Write  Contr.-Reg." with every group
// still input, and "Read Port A".
const Bytes kControlFrame = {1, 3, 155};
const Bytes kReadAFrame = {2, 0};
constexpr const char *kWriteControl = "Command13";
constexpr const char *kReadA = "Command15";
constexpr const char *kReadAField = "Text6";

// One receive time-out, and what the window may take beyond it on a slow machine.
constexpr double kTimeOutMs = 300;
constexpr double kSlackMs = 250;
// A click that sends nothing or finds no port ends at once: it takes its pauses (20 ms for a write
// frame) and what a loaded machine adds, far less than the receive time-out that a click waiting
// for the missing device would take at least.
constexpr double kAtOnceMs = kTimeOutMs - 50;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class LineFaults : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<MainWindow>(serial_);
        ASSERT_TRUE(testing::ShowWindow(*window_));
    }

    std::optional<QString> ClickOpen() {
        if (!serial_.IsOpen()) // the window's own lock would keep the probe waiting
            testing::AwaitPortFree(1);
        return testing::ClickOpen(*window_);
    }
    // Clicks OPEN for a device that is there: no message may come.
    void Open() {
        const auto message = ClickOpen();
        ASSERT_FALSE(message) << message->toStdString() << ": " << serial_.LastMessage();
        ASSERT_EQ(Status(), QString::fromUtf8(kLabelOpened));
    }
    // Clicks a button; returns how long its handler held the window.
    double Click(const char *button) {
        const auto start = Clock::now();
        testing::Click(testing::ButtonOf(*window_, button));
        return MsSince(start);
    }
    QString Text(const char *field) const { return testing::FieldOf(*window_, field)->text(); }
    QString Status() const { return testing::StatusText(*window_); }

    // The window still takes events: a change typed into the COM field is normalised at once.
    void ExpectWindowAnswers() {
        testing::Retype(testing::FieldOf(*window_, "Text1"), "300");
        EXPECT_EQ(Text("Text1"), " 255");
        testing::Retype(testing::FieldOf(*window_, "Text1"), "1");
        QTest::qWait(0);
    }

    // A good read and a good write on a device that answers reads with `value`.
    void ExpectWholeFrames(FakeDevice &device, std::uint8_t value) {
        QTest::qWait(20); // what was sent before is on its way through the pty
        EXPECT_TRUE(device.WaitTookAll(5000ms)) << "the device did not take in what was sent before";
        const std::size_t before = device.Received().size();
        device.AnswerReads({{value, 0ms}});
        Click(kWriteControl);
        Click(kReadA);
        EXPECT_EQ(Text(kReadAField), " " + QString::number(value));
        const Bytes received = device.Received();
        EXPECT_EQ(
            Bytes(received.begin() + static_cast<long>(std::min(before, received.size())), received.end()),
            Concat({kControlFrame, kReadAFrame}))
            << "the frames after the fault, as the device received them";
    }

    testing::TempConfigHome home_;
    SerialPortLibrary serial_{testing::WithoutSystemPorts};
    IdleLineWatch idleWatch_{serial_}; // as the portwerk program watches its port
    std::unique_ptr<MainWindow> window_;
};

// ---------------------------------------------------------------------------------------------
// The device vanishes (unplugged; here: the pty closed)

struct VanishInRead {
    const char *what;
    std::vector<Reply> replies; // before it vanishes
    QString shown;              // in the read field afterwards
};

TEST_F(LineFaults, DeviceVanishesWhileTheReadWaits) {
    const VanishInRead cases[] = {
        {"before any reply: the kept value stays", {}, " 33"},
        {"after one reply byte: that byte is shown", {{77, 20ms}}, " 77"},
    };
    for (const VanishInRead &c : cases) {
        SCOPED_TRACE(c.what);
        auto device = std::make_unique<FakeDevice>(1);
        Open();
        device->AnswerReads({{33, 0ms}});
        Click(kReadA);
        ASSERT_EQ(Text(kReadAField), " 33");

        device->AnswerReads(c.replies);
        device->VanishAfter(device->Received().size() + kReadAFrame.size(), 80ms);
        const double readMs = Click(kReadA);
        EXPECT_TRUE(device->Gone());
        EXPECT_LT(readMs, kTimeOutMs) << "the read must end when the device goes, not at its time-out";
        EXPECT_EQ(Text(kReadAField), c.shown);
        EXPECT_FALSE(serial_.IsOpen()) << "a vanished device closes the port";

        // Without the device every button ends at once; the label stays as the last OPEN left it.
        EXPECT_LT(Click(kReadA), kAtOnceMs);
        EXPECT_LT(Click(kWriteControl), kAtOnceMs);
        EXPECT_EQ(Text(kReadAField), c.shown);
        EXPECT_EQ(Status(), QString::fromUtf8(kLabelOpened));
        ExpectWindowAnswers();

        // Plugged in again: OPEN finds it, and the next frames are whole.
        device = std::make_unique<FakeDevice>(1);
        Open();
        ExpectWholeFrames(*device, 42);
    }
}

// The board ends while the window idles with its port open. The event loop watches the port; the
// vanished device must close it there and then, not at the next click, and the loop must
// go back to sleeping instead of failing a read on every turn.
TEST_F(LineFaults, DeviceVanishesWhileTheWindowIdles) {
    auto device = std::make_unique<FakeDevice>(1);
    Open();
    device.reset(); // the board ends: its pty closes

    const std::clock_t cpuBefore = std::clock();
    QEventLoop idle;
    QTimer::singleShot(2000, &idle, &QEventLoop::quit);
    idle.exec();
    const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    RecordProperty("idle_cpu_ms_over_2s", std::to_string(cpuMs));
    EXPECT_LT(cpuMs, 400) << "the idle window spins after the device went away";

    EXPECT_FALSE(serial_.IsOpen()) << "the vanished device left the port open";
    EXPECT_THAT(serial_.LastMessage(), ::testing::HasSubstr("went away"));
    EXPECT_EQ(Status(), QString::fromUtf8(kLabelOpened)) << "only OPEN and CLOSE change the label";
    // From now on frames behave as with no port open.
    EXPECT_LT(Click(kReadA), kAtOnceMs);
    EXPECT_LT(Click(kWriteControl), kAtOnceMs);
    ExpectWindowAnswers();

    device = std::make_unique<FakeDevice>(1);
    Open();
    ExpectWholeFrames(*device, 42);
}

TEST_F(LineFaults, DeviceVanishesInTheMiddleOfAWriteFrame) {
    for (std::size_t after : {1u, 2u}) {
        SCOPED_TRACE("vanishes after byte " + std::to_string(after) + " of the write frame");
        auto device = std::make_unique<FakeDevice>(1);
        Open();
        device->VanishAfter(after);
        EXPECT_LT(Click(kWriteControl), kAtOnceMs + 50) << "no send may wait for a vanished device";
        // On a loaded machine the device may take the byte only after the frame has gone out;
        // the port then closes from the event loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return device->Gone() && !serial_.IsOpen(); }, 5000));
        ExpectWindowAnswers();

        // Nothing of the broken frame may reach the next device: no byte left queued to go out.
        device = std::make_unique<FakeDevice>(1);
        Open();
        ExpectWholeFrames(*device, 42);
    }
}

// ---------------------------------------------------------------------------------------------
// The device floods the line

TEST_F(LineFaults, FloodingDeviceEndsTheReadAtItsBound) {
    for (bool lineSpeed : {false, true}) {
        SCOPED_TRACE(lineSpeed ? "flood at 9600 baud" : "flood as fast as the pty takes it");
        FakeDevice device(1);
        Open();
        device.Flood(true, lineSpeed);
        while (device.FloodSent() == 0)
            std::this_thread::sleep_for(1ms);

        // The drain stops after its bound of READBYTE calls, at most that many byte times at
        // line speed, instead of waiting for a silence that never comes.
        const double boundMs = kFramePauseMs + kDrainReadLimit * 1.042 + kTimeOutMs + kSlackMs;
        for (int i = 0; i < 2; ++i) {
            const double readMs = Click(kReadA);
            EXPECT_LT(readMs, boundMs);
            if (lineSpeed) {
                EXPECT_GT(readMs, 0.5 * kDrainReadLimit * 1.042) << "at line speed the bound is the count";
            }
        }
        EXPECT_TRUE(Text(kReadAField).startsWith(' ')) << "a flood byte was taken";

        // The write frame goes out whole in the middle of the flood.
        Click(kWriteControl);
        const Bytes frames = Concat({kReadAFrame, kReadAFrame, kControlFrame});
        device.WaitReceived(frames.size(), 5000ms);
        EXPECT_EQ(device.Received(), frames);

        // The window stays usable while the flood goes on. Meanwhile the library takes in what
        // nobody reads, keeping only the newest bytes.
        QTest::qWait(300);
        ExpectWindowAnswers();

        // The flood stops: the next read drains what was left waiting, and its reply wins.
        device.Flood(false);
        device.AnswerReads({{42, 0ms}});
        QTest::qWait(20);
        Click(kReadA);
        EXPECT_EQ(Text(kReadAField), " 42") << "more bytes were left waiting than a read drains";
        ExpectWholeFrames(device, 43);
    }
}

// A line that drips one byte at a time, each well within the receive time-out, never falls
// silent: the read ends at its time bound instead (at its count bound when the bytes come faster
// than that), keeps the last byte it took, and the window answers again at once.
TEST_F(LineFaults, DrippingLineEndsTheReadWithinItsTimeBound) {
    const double boundMs = std::chrono::duration<double, std::milli>(kReadTimeLimit).count();
    for (const auto period : {1ms, 50ms, 100ms, 280ms}) {
        SCOPED_TRACE("one byte every " + std::to_string(period.count()) + " ms");
        FakeDevice device(1);
        Open();
        device.Drip(period);
        while (device.FloodSent() == 0)
            std::this_thread::sleep_for(1ms);

        const double readMs = Click(kReadA);
        const auto readEnd = Clock::now();
        device.Flood(false);
        RecordProperty("longest_read_ms_drip_" + std::to_string(period.count()), std::to_string(readMs));
        EXPECT_LT(readMs, boundMs + 50) << "the read outlasted its bound";

        // The byte shown is one of the last the device sent before the read ended: the newest
        // one, or an older one still on its way through the pty (on a loaded machine a byte may
        // come late enough for the line to fall silent, which ends the read too). A line this slow sends
        // fewer than 256 bytes in the bound, so the count identifies every byte.
        const QString shown = Text(kReadAField);
        ASSERT_TRUE(shown.startsWith(' ')) << "no drip byte was kept";
        if (period >= 50ms) {
            const std::vector<Clock::time_point> sent = device.FloodLog();
            const std::size_t index = shown.trimmed().toUInt();
            ASSERT_LT(index, sent.size());
            EXPECT_LE(sent[index], readEnd);
            EXPECT_GE(sent[index],
                      readEnd - period - std::chrono::milliseconds(static_cast<int>(kTimeOutMs + kSlackMs)))
                << "the read kept an old byte, not the last one it took";
        }
        ExpectWindowAnswers();
        ExpectWholeFrames(device, 42);
    }
}

// ---------------------------------------------------------------------------------------------
// The device answers with more than one byte: the last before the line falls silent wins

struct SeveralBytes {
    const char *what;
    Bytes waiting; // sent before the read frame, unasked
    std::vector<Reply> replies;
    QString shown;
    double atLeastMs; // the read lasts one time-out after the last byte
};

TEST_F(LineFaults, DeviceAnswersWithSeveralBytes) {
    const SeveralBytes cases[] = {
        {"three at once", {}, {{7, 0ms}, {9, 0ms}, {42, 0ms}}, " 42", kTimeOutMs},
        {"the second within the time-out", {}, {{7, 0ms}, {42, 200ms}}, " 42", 200 + kTimeOutMs},
        {"a zero last is a real byte", {}, {{42, 0ms}, {0, 50ms}}, " 0", 50 + kTimeOutMs},
        {"a stale byte waiting before the frame loses", {99}, {{42, 20ms}}, " 42", kTimeOutMs},
    };
    for (const SeveralBytes &c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice device(1);
        Open();
        if (!c.waiting.empty()) {
            device.Send(c.waiting);
            std::this_thread::sleep_for(50ms);
        }
        device.AnswerReads(c.replies);
        const double readMs = Click(kReadA);
        EXPECT_EQ(Text(kReadAField), c.shown);
        EXPECT_GE(readMs, c.atLeastMs);
        EXPECT_LT(readMs, c.atLeastMs + 10 + kSlackMs);
        EXPECT_EQ(device.Received(), kReadAFrame);
        ExpectWholeFrames(device, 5);
    }
}

TEST_F(LineFaults, ByteAfterTheTimeOutLosesToTheNextReply) {
    FakeDevice device(1);
    Open();
    device.AnswerReads({{7, 0ms}, {42, 450ms}});
    Click(kReadA);
    EXPECT_EQ(Text(kReadAField), " 7") << "the read ended at the silence before the 42";
    std::this_thread::sleep_for(300ms); // the late 42 now waits in the buffer
    ExpectWholeFrames(device, 5);       // and loses to the next reply
}

// ---------------------------------------------------------------------------------------------
// A second program holds the port

// Tests run as root, which TIOCEXCL does not stop: what refuses the second open is the lock file
// of the program holding the port, which that program keeps locked while it runs. A holder that
// died without cleaning up leaves a lock file whose process is gone; it no longer counts.
TEST_F(LineFaults, PortHeldByAnotherProgram) {
    FakeDevice device(1);
    ChildProgram holder(PORTWERK_PORT_HOLDER, "COM1");
    ASSERT_EQ(holder.Said(), "open");

    const auto message = testing::ClickOpen(*window_);
    ASSERT_TRUE(message) << "OPEN succeeded on a port held by another program";
    EXPECT_EQ(*message, QString::fromUtf8("COM1 nicht verfügbar"));
    EXPECT_EQ(Status(), QString::fromUtf8(kLabelClosed));
    EXPECT_FALSE(serial_.IsOpen());
    EXPECT_THAT(serial_.LastMessage(), ::testing::HasSubstr("lock"));

    // Nothing crashes and nothing goes anywhere: without a port every button ends at once.
    EXPECT_LT(Click(kReadA), kAtOnceMs);
    EXPECT_LT(Click(kWriteControl), kAtOnceMs);
    ExpectWindowAnswers();
    EXPECT_TRUE(device.Received().empty()) << "the held device got bytes from the second program";

    holder.Kill();
    Open();
    ExpectWholeFrames(device, 42);
}

// Another program's lock file, as serial terminals and modem tools write it (the process id as ten
// ASCII characters and a newline), as Qt writes it, or as four binary bytes. While the process it
// names lives, OPEN fails and the file stays byte for byte; once that process is gone the lock is
// stale and OPEN takes the port, replacing it with a lock those programs can read.
class ForeignLock {
public:
    ForeignLock(const std::string &device, const std::string &content)
        : path_(fs::path("/run/lock") / LockFileName(device)) {
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~ForeignLock() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    ForeignLock(const ForeignLock &) = delete;
    ForeignLock &operator=(const ForeignLock &) = delete;
    const fs::path &Path() const { return path_; }
    std::string Content() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    fs::path path_;
};

std::string TenDigits(long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

std::string QtForm(long pid) {
    return std::to_string(pid) + "\nminiterm\nbench\n";
}

std::string FourBytes(long pid) {
    const auto value = static_cast<std::int32_t>(pid);
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// A process id that has just ended.
long EndedPid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST_F(LineFaults, AnotherProgramsLockFile) {
    const long live = ::getppid(); // the test runner: alive, and not this process
    const long ended = EndedPid();
    struct Case {
        const char *what;
        std::string content;
        bool held;
    };
    const Case cases[] = {
        {"ten ASCII digits, live", TenDigits(live), true},
        {"Qt's form, live", QtForm(live), true},
        {"four binary bytes, live", FourBytes(live), true},
        {"no process id at all", "locked\n", true},
        {"ten ASCII digits, process gone", TenDigits(ended), false},
        {"Qt's form, process gone", QtForm(ended), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice device(1);
        const ForeignLock lock(device.SlavePath(), c.content);
        if (c.held) {
            const auto message = testing::ClickOpen(*window_);
            ASSERT_TRUE(message) << "OPEN took a port another program holds";
            EXPECT_EQ(*message, QString::fromUtf8("COM1 nicht verfügbar"));
            EXPECT_FALSE(serial_.IsOpen());
            EXPECT_THAT(serial_.LastMessage(), ::testing::HasSubstr(lock.Path().string()));
            EXPECT_EQ(lock.Content(), c.content) << "the other program's lock file was touched";
            Click(kWriteControl);
            QTest::qWait(20);
            EXPECT_TRUE(device.Received().empty()) << "a frame went into the other program's line";
        } else {
            Open();
            int pid = 0;
            EXPECT_EQ(std::sscanf(lock.Content().c_str(), "%d", &pid), 1);
            EXPECT_EQ(pid, ::getpid()) << "the stale lock was not replaced by one naming this process";
            EXPECT_NE(fs::status(lock.Path()).permissions() & fs::perms::others_read, fs::perms::none);
            ExpectWholeFrames(device, 42);
            Click("Command11");
            EXPECT_FALSE(fs::exists(lock.Path())) << "CLOSE left the lock behind";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// What a COM name points at is not the board's line

// A board killed without clean-up leaves its link behind, and the next program to get a pty may
// get that pty's number: a terminal, an ssh login. The link must never lead OPEN there.
TEST_F(LineFaults, StaleBoardLinkNeverOpensThePtyThatTookItsNumber) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal) | ::unlockpt(terminal), 0);
    home_.MapEndedBoard(1, ::ptsname(terminal));

    const auto message = testing::ClickOpen(*window_);
    ASSERT_TRUE(message) << "OPEN opened the pty of a board that has ended";
    EXPECT_EQ(*message, QString::fromUtf8("COM1 nicht verfügbar"));
    EXPECT_THAT(serial_.LastMessage(), ::testing::HasSubstr("stale"));
    Click(kWriteControl);
    Click(kReadA);
    pollfd p{terminal, POLLIN, 0};
    EXPECT_FALSE(::poll(&p, 1, 100) == 1 && (p.revents & POLLIN)) << "bytes went into the terminal";
    ::close(terminal);
}

// Only a serial line is opened: anything else a COM name may point at is refused before it is
// opened for writing, so not a byte and not even an empty write-open reaches it.
TEST_F(LineFaults, NonTerminalTargetsAreRefusedWithoutBeingOpenedForWriting) {
    const fs::path file = home_.Root() / "file", fifo = home_.Root() / "fifo",
                   folder = home_.Root() / "folder";
    std::ofstream(file) << "kept";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    // /dev/null itself is written by every program on the machine all the time; a node of the same
    // device of our own is watched instead (root may make one; others watch nothing there).
    fs::path null = home_.Root() / "null";
    const bool ownNull = ::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    if (!ownNull)
        null = "/dev/null";
    for (const fs::path &target : {file, fifo, null, folder}) {
        SCOPED_TRACE(target.string());
        home_.Map(1, target);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        if (target != "/dev/null") {
            ASSERT_GE(::inotify_add_watch(watch, target.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
        }

        const auto message = testing::ClickOpen(*window_);
        ASSERT_TRUE(message) << "OPEN took a target that is no serial line";
        EXPECT_EQ(*message, QString::fromUtf8("COM1 nicht verfügbar"));
        EXPECT_THAT(serial_.LastMessage(), ::testing::HasSubstr("not a serial port"));
        Click(kWriteControl);

        char events[4096];
        EXPECT_LE(::read(watch, events, sizeof events), 0) << "opened for writing";
        ::close(watch);
        fs::remove(home_.Entry(1));
    }
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "kept");
}

// The message box names only the port; the reason goes to standard error as one line.
TEST_F(LineFaults, FailedOpenTellsWhyOnStandardError) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal) | ::unlockpt(terminal), 0);
    struct Case {
        const char *what;
        std::function<void()> make; // COM1 as the case has it
        const char *reason;         // in the line
    };
    std::optional<FakeDevice> device;
    std::optional<ForeignLock> lock;
    const Case cases[] = {
        {"nothing there", [] {}, "has no entry"},
        {"a regular file",
         [&] { std::ofstream(home_.Root() / "file") << "x", home_.Map(1, home_.Root() / "file"); },
         "not a serial port"},
        {"held by another program",
         [&] {
             device.emplace(1);
             lock.emplace(device->SlavePath(), TenDigits(::getppid()));
         },
         "held by process"},
        {"a board that has ended", [&] { home_.MapEndedBoard(1, ::ptsname(terminal)); }, "stale"},
        {"a port folder that others can write to",
         [&] {
             home_.Map(1, ::ptsname(terminal));
             fs::permissions(home_.Ports(), fs::perms::group_write, fs::perm_options::add);
         },
         "chmod go-w"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        ::testing::internal::CaptureStderr();
        const auto message = testing::ClickOpen(*window_);
        std::istringstream said(::testing::internal::GetCapturedStderr());
        ASSERT_TRUE(message);
        EXPECT_EQ(*message, QString::fromUtf8("COM1 nicht verfügbar")) << "the box must stay as it is";
        std::vector<std::string> ours;
        for (std::string line; std::getline(said, line);)
            if (line.starts_with("portwerk:"))
                ours.push_back(line);
        ASSERT_EQ(ours.size(), 1u);
        EXPECT_EQ(ours[0], "portwerk: COM1 nicht verfügbar: " + serial_.LastMessage());
        EXPECT_THAT(ours[0], ::testing::HasSubstr(c.reason));
        lock.reset();
        device.reset();
        std::error_code ec;
        fs::remove(home_.Entry(1), ec);
        fs::permissions(home_.Ports(), fs::perms::group_write, fs::perm_options::remove, ec);
    }
    ::close(terminal);
}

// ---------------------------------------------------------------------------------------------
// A long paste

// Text fields take a paste whole: a number field reads the number the whole text begins with
// (here after 40 000 leading zeros), and chip 2's control-word field keeps a megabyte as pasted.
TEST_F(LineFaults, LongPasteIsTakenWhole) {
    struct Case {
        const char *field;
        QString pasted;
        QString shown; // empty: the pasted text itself
    };
    const QString megabyte = QString(1 << 20, QLatin1Char('7'));
    const Case cases[] = {
        {"Text5", QString(40000, QLatin1Char('0')) + "42", " 42"},
        {"Text1", QString(40000, QLatin1Char('0')) + "9", " 9"},
        {"Text24", megabyte, {}},
        {"Text7", megabyte, " 255"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        QLineEdit *field = testing::FieldOf(*window_, c.field);
        field->clear();
        QApplication::clipboard()->setText(c.pasted);
        const auto start = Clock::now();
        field->paste();
        RecordProperty(std::string("paste_ms_") + c.field, std::to_string(MsSince(start)));
        if (c.shown.isEmpty())
            EXPECT_EQ(field->text().size(), c.pasted.size()) << "the paste was cut";
        else
            EXPECT_EQ(field->text(), c.shown);
    }
}

// ---------------------------------------------------------------------------------------------
// The window is ended by a signal

// A kill, a logout or Ctrl+C closes the window as its close button does: the port is closed, its
// lock file goes, and the program ends normally. Also while the message box of a failed OPEN waits.
TEST_F(LineFaults, StopSignalClosesTheWindowAndItsPort) {
    struct Case {
        int signal;
        const char *com; // 1 opens the device; 2 is not there, so the message box is up
    };
    const Case cases[] = {{SIGTERM, "1"}, {SIGHUP, "1"}, {SIGINT, "1"}, {SIGTERM, "2"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " with COM" + c.com);
        FakeDevice device(1);
        testing::AwaitPortFree(1);
        const fs::path lock = fs::path("/run/lock") / LockFileName(device.SlavePath());
        ChildProgram window(PORTWERK_WINDOW_PROCESS, c.com);
        ASSERT_EQ(window.Said(), "clicked");
        const bool opens = c.com == std::string("1");
        for (int i = 0; opens && !fs::exists(lock) && i < 500; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(fs::exists(lock), opens);
        std::this_thread::sleep_for(100ms); // the set-up after OPEN, or the box, is under way

        window.Signal(c.signal);
        EXPECT_EQ(window.Said(), "ended") << "the program did not end through its event loop";
        const std::optional<int> status = window.Ended(10s);
        ASSERT_TRUE(status) << "the window did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        EXPECT_FALSE(fs::exists(lock)) << "the lock file outlived the window";
    }
}

// ---------------------------------------------------------------------------------------------
// OPEN and CLOSE in any order

TEST_F(LineFaults, OpenAndCloseInAnyOrder) {
    FakeDevice device(1);
    device.AnswerReads({{42, 0ms}});
    Bytes expected;
    struct Step {
        const char *button;
        bool open; // whether a port is open afterwards
    };
    const Step steps[] = {
        {"Command11", false},                       // CLOSE before any OPEN
        {"Command10", true},  {"Command10", true},  // OPEN twice: the second reopens, no message
        {"Command11", false}, {"Command11", false}, // CLOSE twice
        {"Command10", true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.button) + (step.open ? ", then open" : ", then closed"));
        if (step.button == std::string("Command10"))
            Open();
        else
            EXPECT_LT(Click(step.button), kAtOnceMs);
        EXPECT_EQ(Status(), QString::fromUtf8(step.open ? kLabelOpened : kLabelClosed));
        EXPECT_EQ(serial_.IsOpen(), step.open);

        Click(kWriteControl);
        const double readMs = Click(kReadA);
        if (step.open) {
            expected = Concat({expected, kControlFrame, kReadAFrame});
            EXPECT_EQ(Text(kReadAField), " 42");
        } else {
            EXPECT_LT(readMs, kAtOnceMs) << "a read without a port ends at once";
        }
        ASSERT_TRUE(device.WaitReceived(expected.size(), 5000ms));
        EXPECT_EQ(device.Received(), expected);
    }
}

} // namespace
} // namespace portwerk
