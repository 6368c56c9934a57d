// Lock file names and contents as the programs on a serial line write them, and the verdict on a
// folder of lock files: held while the named process lives, stale once it is gone.

#include "serial/port_locks.h"

#include <gtest/gtest.h>

#include <cstdint>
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
