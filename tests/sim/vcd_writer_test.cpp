// The bus trace's file on its own: changes within one cycle are written once with the levels they
// end at, and the end time closes the file.
#include "sim/rig/vcd_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace portwerk::sim {
namespace {

namespace fs = std::filesystem;

LineLevels AllAt(LineLevel level) {
    LineLevels levels;
    levels.bus.fill(level);
    for (auto &chip : levels.ports)
        chip.fill(level);
    return levels;
}

TEST(VcdWriter, WritesEachCycleOnceWithTheLevelsItEndsAt) {
    const fs::path path =
        fs::temp_directory_path() / ("vcd_writer_test_" + std::to_string(getpid()) + ".vcd");
    std::string error;
    {
        VcdWriter writer(CreateOutputFile(path.string(), "the trace", &error), "test 1.0", 16e6, nullptr);
        writer.Record(0, AllAt('z'));
        LineLevels levels = AllAt('z');
        levels.bus[static_cast<int>(wiring::BusLine::Wr)] = '0';
        writer.Record(10, levels); // a glitch within cycle 10: only its end counts
        levels.bus[static_cast<int>(wiring::BusLine::Wr)] = '1';
        levels.ports[1][23] = 'x'; // chip 2 PC7
        writer.Record(10, levels);
        writer.Record(12, levels); // nothing changed
        ASSERT_TRUE(writer.Finish(20, &error)) << error;
    }
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    fs::remove(path);
    const std::string file = text.str();
    EXPECT_NE(file.find("$timescale 100 ps $end"), std::string::npos);
    // Codes from '!' in the lines' order: D0..D7, A0, A1, /CS1, /CS2, /RD, then /WR.
    EXPECT_NE(file.find("$var wire 1 . /WR $end"), std::string::npos) << file;
    EXPECT_NE(file.find("$scope module chip2 $end"), std::string::npos);
    const std::string body = file.substr(file.find("$enddefinitions $end\n") + 21);
    EXPECT_TRUE(body.starts_with("#0\n$dumpvars\nz!\n")) << body;
    EXPECT_EQ(body.substr(body.find("$end\n") + 5), "#6250\n1.\nx_\n#12500\n");
}

} // namespace
} // namespace portwerk::sim
