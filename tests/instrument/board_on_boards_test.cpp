// The instrument library over the real serial library and ptys: against the modelled board
// (portwerk-board) and the real firmware in the emulated board (portwerk-rig), both in loopback
// wiring (Port A to Port B, C0-3 to C4-7); and its errors on lines with no board behind them.
#include "instrument/board.h"
#include "serial/serial_port_library.h"
#include "tests/support/port_lock.h"
#include "tests/support/rig_process.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace portwerk::instrument {
namespace {

using testing::Rig;
using testing::TempConfigHome;

constexpr int kCom = 5;
constexpr Direction In = Direction::In;
constexpr Direction Out = Direction::Out;

// One board program on COM5 of a private port folder.
class OnBoard : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        board_.emplace(GetParam(),
                       std::vector<std::string>{"--com", std::to_string(kCom), "--wiring", "loopback"},
                       home_.Root() / "board.log");
        ASSERT_TRUE(board_->Started());
        ASSERT_TRUE(testing::WaitFor(home_.Entry(kCom))) << board_->Output();
    }
    // What the board saw, frame by frame, to tell a lost frame from a wrong reply.
    void TearDown() override {
        if (HasFailure() && board_)
            std::cerr << "the board's log:\n" << board_->Output();
    }
    static Board Open(ReadMode mode = ReadMode::Fast) {
        return Board::Open(Target::Com(kCom), {.readMode = mode});
    }

    TempConfigHome home_;
    std::optional<Rig> board_;
};

TEST_P(OnBoard, EveryCommandInBothReadModes) {
    for (const ReadMode mode : {ReadMode::Fast, ReadMode::Window}) {
        SCOPED_TRACE(std::string(ReadModeName(mode)));
        Board board = Open(mode);
        EXPECT_EQ(board.Mode(ChipIndex::One, {.a = Out}), 139);
        board.Write(ChipIndex::One, Group::A, 0x81);
        EXPECT_EQ(board.Read(ChipIndex::One, Group::B), 0x81);
        EXPECT_EQ(board.Read(ChipIndex::One, Group::A), 0x81); // an output port reads back its latch
        board.Bit(ChipIndex::One, Pin{Group::A, 3}, true);
        board.Bit(ChipIndex::One, Pin{Group::A, 0}, false);
        EXPECT_EQ(board.Read(ChipIndex::One, Group::B), 0x88);

        // Chip 2: Port C's low half out, read back in the high half; bits through set/reset words.
        EXPECT_EQ(board.Mode(ChipIndex::Two, {.c0_3 = Out}), 154);
        board.Write(ChipIndex::Two, Group::C0_3, 9);
        EXPECT_EQ(board.Read(ChipIndex::Two, Group::C4_7), 9);
        board.Bit(ChipIndex::Two, Pin{Group::C, 1}, true);
        board.Bit(ChipIndex::Two, Pin{Group::C, 0}, false);
        EXPECT_EQ(board.Read(ChipIndex::Two, Group::C4_7), 10);
        EXPECT_EQ(board.Read(ChipIndex::Two, Group::C), 0xAA);

        // The other way round: the high half out, the low half in.
        EXPECT_EQ(board.Mode(ChipIndex::Two, {.c4_7 = Out}), 147);
        board.Write(ChipIndex::Two, Group::C4_7, 6);
        EXPECT_EQ(board.Read(ChipIndex::Two, Group::C0_3), 6);
        EXPECT_EQ(board.Read(ChipIndex::One, Group::B), 0x88); // chip 1 kept its output
        board.Mode(ChipIndex::One, {});
        board.Mode(ChipIndex::Two, {});
        board.Close();
    }
}

TEST_P(OnBoard, ABitChangedInAFreshSessionKeepsTheOtherBits) {
    {
        Board first = Open();
        first.Mode(ChipIndex::One, {.b = Out});
        first.Write(ChipIndex::One, Group::B, 0x0F);
    }
    Board second = Open();
    second.Bit(ChipIndex::One, Pin{Group::B, 7}, true);
    EXPECT_EQ(second.Read(ChipIndex::One, Group::A), 0x8F);
}

TEST_P(OnBoard, OpensByDevicePath) {
    const std::string device = std::filesystem::canonical(home_.Entry(kCom)).string();
    Board board = Board::Open(Target::Device(device));
    EXPECT_EQ(board.Description(), device);
    EXPECT_EQ(board.Mode(ChipIndex::One, {.a = Out, .c4_7 = Out}), 131);
    board.Write(ChipIndex::One, Group::A, 0x5A);
    EXPECT_EQ(board.Read(ChipIndex::One, Group::B), 0x5A);
}

TEST_P(OnBoard, ABoardThatGoesAwayIsAPortError) {
    Board board = Open();
    board_->Stop();
    ASSERT_TRUE(board_->Exit().has_value());
    EXPECT_THROW(board.Read(ChipIndex::One, Group::A), PortError);
    EXPECT_FALSE(board.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Boards, OnBoard, ::testing::Values(PORTWERK_BOARD_PROGRAM, PORTWERK_RIG_PROGRAM),
                         [](const auto &info) { return info.index == 0 ? "Board" : "Rig"; });

// A pty with nothing behind it: the port opens, nothing ever answers.
class SilentLine : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = ptsname(master_);
        home_.Map(kCom, slave_);
        // A serial port's driver starts it with HUPCL, a pty's does not: set it as on a port.
        const int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios settings{};
        ASSERT_EQ(tcgetattr(fd, &settings), 0);
        settings.c_cflag |= HUPCL;
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
        close(fd);
    }
    void TearDown() override { close(master_); }

    bool HangsUpOnClose() const {
        const int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios settings{};
        const bool read = fd >= 0 && tcgetattr(fd, &settings) == 0;
        if (fd >= 0)
            close(fd);
        return read && (settings.c_cflag & HUPCL) != 0;
    }

    TempConfigHome home_;
    int master_ = -1;
    std::string slave_;
};

TEST_F(SilentLine, OpeningWaitsForAnAnswerAndSaysSoWhenNoneComes) {
    try {
        Board::Open(Target::Com(kCom));
        FAIL() << "opened a line with no board";
    } catch (const NoReply &error) {
        EXPECT_NE(std::string(error.what()).find("did not answer"), std::string::npos) << error.what();
    }
}

TEST_F(SilentLine, WithAFixedSettleTheReadsFail) {
    Board board = Board::Open(Target::Com(kCom), {.settleMs = 0});
    board.Write(ChipIndex::One, Group::A, 1); // a write has no reply to miss
    EXPECT_THROW(board.Read(ChipIndex::One, Group::B), NoReply);
    EXPECT_THROW(board.Read(ChipIndex::One, Group::B, ReadMode::Window), NoReply);
    EXPECT_THROW(board.Bit(ChipIndex::One, Pin{Group::A, 0}, true), NoReply);
}

TEST_F(SilentLine, TheBoardKeepsDtrAcrossClosesAndTheWindowsLibraryDoesNot) {
    ASSERT_TRUE(HangsUpOnClose());
    {
        SerialPortLibrary windowLibrary(testing::WithoutSystemPorts);
        ASSERT_EQ(testing::OpenWhenUnlocked(windowLibrary, "COM5:9600,N,8,1"), 1)
            << windowLibrary.LastMessage();
        windowLibrary.CLOSECOM();
    }
    EXPECT_TRUE(HangsUpOnClose());
    Board::Open(Target::Com(kCom), {.settleMs = 0}).Close();
    EXPECT_FALSE(HangsUpOnClose());
}

TEST(OpenErrors, SayWhyThePortCannotBeOpened) {
    TempConfigHome home;
    home.Map(3, "/nonexistent/ttyACM7");
    std::filesystem::create_symlink(home.Root() / "loop", home.Root() / "loop");
    const std::vector<std::pair<Target, std::string>> cases{
        {Target::Com(3), "does not exist: not available"},
        {Target::Com(13), "1..12"},
        {Target::Device("/nonexistent/ttyUSB0"), "no such device"},
        {Target::Device("/etc/hostname"), "not a serial device"},
        {Target::Device((home.Root() / "loop").string()), "a loop of symbolic links"},
    };
    for (const auto &[target, reason] : cases) {
        try {
            Board::Open(target, {.settleMs = 0});
            ADD_FAILURE() << "opened " << target.device << target.comNumber;
        } catch (const PortError &error) {
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace portwerk::instrument
