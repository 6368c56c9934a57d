// Lock file names and contents as the programs on a serial line write them, and the verdict on a
// folder of lock files: held while the named process lives, stale once it is gone.

#include "serial/port_locks.h"
#include "tests/support/planted_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace portwerk {
namespace {
namespace fs = std::filesystem;

TEST(PortLocks, NamesFollowTheDevicePathBelowDev) {
    EXPECT_EQ(LockFileName("/dev/ttyACM0"), "LCK..ttyACM0");
    EXPECT_EQ(LockFileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(LockFileName("/tmp/ttyV0"), "LCK..ttyV0");
    // Serial terminals and lockdev name the lock after the base name alone.
    EXPECT_EQ(LockFileNames("/dev/pts/3"), (std::vector<std::string>{"LCK..3", "LCK..pts_3"}));
    EXPECT_EQ(LockFileNames("/dev/ttyACM0"), std::vector<std::string>{"LCK..ttyACM0"});
}

class PortLockFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "portwerk-locks-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// The ten characters and newline a serial terminal writes.
std::string TenDigits(long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// A live lock under any name the device goes by: the base name, Qt's, and those of a by-id link
// that was given for it.
TEST_F(PortLockFolder, LiveLockUnderAnyNameOfTheDeviceHolds) {
    const fs::path byId = dir_ / "usb-Arduino_1234-if00";
    std::ofstream(dir_ / "ttyFAKE0") << "";
    fs::create_symlink(dir_ / "ttyFAKE0", byId);
    struct Case {
        std::vector<std::string> paths;
        std::string lock;
    };
    const Case cases[] = {
        {{"/dev/pts/7"}, "LCK..7"},
        {{"/dev/pts/7"}, "LCK..pts_7"},
        {{"/dev/ttyACM0", byId.string()}, "LCK..usb-Arduino_1234-if00"}, // minicom -D <by-id>
        {{byId.string()}, "LCK..ttyFAKE0"},                              // the device behind the link
    };
    for (const Case &c : cases) {
        std::ofstream(dir_ / c.lock) << TenDigits(::getpid());
        const PortLockState state = CheckPortLocks(c.paths, {dir_});
        ASSERT_TRUE(state.heldBy) << c.lock;
        EXPECT_EQ(*state.heldBy, dir_ / c.lock);
        EXPECT_EQ(state.holderPid, ::getpid());
        fs::remove(dir_ / c.lock);
    }
    EXPECT_FALSE(CheckPortLocks({"/dev/pts/7", byId.string()}, {dir_}).heldBy);
}

// Whatever is planted at a lock's name that is not a small regular file holds the port for
// another program, says what it is, and is neither waited on nor read.
TEST_F(PortLockFolder, PlantedLockFileHoldsThePortAndIsNamed) {
    bool alternate = false;
    for (const testing::PlantedCase &c : testing::PlantedCases()) {
        const fs::path lock = dir_ / ((alternate = !alternate) ? "LCK..9" : "LCK..pts_9");
        if (!testing::Plant(c.kind, lock)) {
            EXPECT_NE(::geteuid(), 0u) << c.named << " could not be planted";
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        const PortLockState state = CheckPortLocks("/dev/pts/9", {dir_});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.named;
        ASSERT_TRUE(state.heldBy) << c.named;
        EXPECT_EQ(*state.heldBy, lock);
        EXPECT_NE(
            state.Describe().find("held by another program (lock file " + lock.string() + " is " + c.named),
            std::string::npos)
            << state.Describe();
        EXPECT_TRUE(state.stale.empty());
        fs::remove(lock);
        fs::remove(lock.string() + ".target");
    }
}

TEST(PortLocks, ProcessIdInEveryForm) {
    const std::int32_t binary = 4321;
    struct Case {
        std::string content;
        std::optional<long> pid;
    };
    const Case cases[] = {
        {"      1234\n", 1234},           // ten characters and a newline
        {"1234\nportwerk\nhost\n", 1234}, // Qt's three lines
        {"1234", 1234},                   // no newline at all
        {"  1234 \r\n", 1234},
        {std::string(reinterpret_cast<const char *>(&binary), sizeof binary), 4321},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"0\n", std::nullopt},
        {"12ab\n", std::nullopt},
        {"-5\n", std::nullopt},
        {"locked\n", std::nullopt},
        {"99999999999999999999\n", std::nullopt}, // more digits than any process id has
    };
    for (const Case &c : cases)
        EXPECT_EQ(LockFilePid(c.content), c.pid) << '"' << c.content << '"';
}

TEST(PortLocks, LiveHolderHoldsAndEndedOnesAreStale) {
    std::string pattern = (fs::temp_directory_path() / "portwerk-locks-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path run = pattern, var = run / "var";
    fs::create_directory(var);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);

    // Nothing there.
    EXPECT_FALSE(CheckPortLocks("/dev/ttyACM0", {run, var}).heldBy);
    // A stale lock in one folder, a live one in the other: held, and the stale one is named.
    std::ofstream(run / "LCK..ttyACM0") << child << "\n";
    std::ofstream(var / "LCK..ttyACM0") << ::getppid() << "\n";
    PortLockState state = CheckPortLocks("/dev/ttyACM0", {run, var});
    ASSERT_TRUE(state.heldBy);
    EXPECT_EQ(*state.heldBy, var / "LCK..ttyACM0");
    EXPECT_EQ(state.holderPid, ::getppid());
    EXPECT_EQ(state.stale, std::vector<fs::path>{run / "LCK..ttyACM0"});
    EXPECT_NE(state.Describe().find("process " + std::to_string(::getppid())), std::string::npos);
    // One folder seen through a link counts once.
    fs::remove(var / "LCK..ttyACM0");
    fs::create_directory_symlink(run, run / "alias");
    state = CheckPortLocks("/dev/ttyACM0", {run, run / "alias"});
    EXPECT_FALSE(state.heldBy);
    EXPECT_EQ(state.stale.size(), 1u);
    fs::remove_all(run);
}

} // namespace
} // namespace portwerk
