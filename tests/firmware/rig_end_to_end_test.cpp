// End to end: the port operations behind the window's buttons, over the real serial library and
// a pty, to the real firmware in the emulated board (portwerk-rig, loopback wiring).
#include "port_access/port_operations.h"
#include "serial/serial_connection.h"
#include "serial/serial_port_library.h"
#include "tests/support/rig_process.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <string>

namespace portwerk {
namespace {

using testing::Rig;

TEST(RigEndToEnd, WindowOperationsReachTheChipsAndReadBackThroughTheLoopback) {
    testing::TempConfigHome home;
    Rig rig({"--com", "5", "--wiring", "loopback", "--fail-on-violation"}, home.Root() / "rig.log");
    ASSERT_TRUE(rig.Started());
    ASSERT_TRUE(testing::WaitFor(home.Entry(5))) << rig.Output();

    SerialPortLibrary serial(testing::WithoutSystemPorts);
    SerialConnection connection{.OpenResult = 0, .ComNumber = 5};
    ASSERT_TRUE(OpenSelectedPort(serial, connection)) << serial.LastMessage();
    SetUpLine(serial);

    PortState state;
    // Chip 1: Port A out, the rest in (control word 139); Port A = 129, read back on Port B.
    state.Config(ChipIndex::One).aIn = 0;
    EXPECT_EQ(WriteControlRegister(serial, state, ChipIndex::One), " 139");
    WriteGroup(serial, state, ChipIndex::One, PortGroup::A, "129");
    EXPECT_EQ(ReadGroup(serial, state, ChipIndex::One, PortGroup::B), " 129");

    // Chip 2: Port C low half out, high half in (control word 154); the low half comes back in
    // the high half.
    state.Config(ChipIndex::Two).c0_3In = 0;
    EXPECT_EQ(WriteControlRegister(serial, state, ChipIndex::Two), " 154");
    WriteGroup(serial, state, ChipIndex::Two, PortGroup::C0_3, "10", "0");
    EXPECT_EQ(ReadGroup(serial, state, ChipIndex::Two, PortGroup::C4_7), " 10");
    EXPECT_EQ(ReadGroup(serial, state, ChipIndex::One, PortGroup::A), " 129"); // chip 1 kept its output

    serial.CLOSECOM();
    rig.Stop();
    EXPECT_EQ(rig.Exit(), 0) << rig.Output();
    EXPECT_NE(rig.Output().find("0 violations"), std::string::npos) << rig.Output();
}

} // namespace
} // namespace portwerk
