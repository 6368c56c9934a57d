// portwerk-cli selftest against portwerk-rig with the table's wiring faults: the whole chain (fast
// reads on a pty, the real firmware paced to the wall clock at 9600 baud), each fault named and
// nothing else, and the exit status.

#include "selftest/report_text.h"
#include "tests/selftest/rig_fault_cases.h"
#include "tests/support/rig_process.h"
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace portwerk::selftest::testing {
namespace {

using portwerk::testing::Rig;

// The findings of the self-test's JSON line, with their fault words, chips and pin names.
struct JsonFinding {
    std::string fault;
    int chip;
    std::vector<std::string> pins;
    bool operator==(const JsonFinding &) const = default;
};

std::string Between(const std::string &text, std::size_t from, const std::string &open, char close) {
    const std::size_t start = text.find(open, from);
    if (start == std::string::npos)
        return {};
    const std::size_t begin = start + open.size();
    return text.substr(begin, text.find(close, begin) - begin);
}

std::vector<JsonFinding> FindingsOf(const std::string &json) {
    std::vector<JsonFinding> findings;
    const std::string key = "{\"chip\":";
    for (std::size_t at = json.find(key); at != std::string::npos;) {
        const std::size_t next = json.find(key, at + 1);
        const std::string one = json.substr(at, next == std::string::npos ? std::string::npos : next - at);
        const std::string chip = Between(one, 0, key, ',');
        JsonFinding finding{Between(one, 0, "\"fault\":\"", '"'), chip == "null" ? 0 : std::stoi(chip), {}};
        for (std::size_t name = one.find("\"name\":\""); name != std::string::npos;
             name = one.find("\"name\":\"", name + 1)) {
            const std::string pinChip = Between(one, name, "\"chip\":", ',');
            finding.pins.push_back(
                PinName(pinChip == "null" ? 0 : std::stoi(pinChip), Between(one, name, "\"name\":\"", '"')));
        }
        findings.push_back(std::move(finding));
        at = next;
    }
    return findings;
}

class CliOnRig : public ::testing::TestWithParam<RigFaultCase> {};

TEST_P(CliOnRig, NamesTheFaultAndNothingElse) {
    portwerk::testing::TempConfigHome home;
    std::vector<std::string> rigArgs{
        "--com", "5", "--wiring", "loopback", "--chip", std::string(sim::RowOf(GetParam().variant).option)};
    for (const std::string &given : GetParam().faults) {
        rigArgs.push_back("--fault");
        rigArgs.push_back(given);
    }
    // A sound board breaks no rule, from the settle read on.
    if (GetParam().faults.empty())
        rigArgs.push_back("--fail-on-violation");
    Rig rig(PORTWERK_RIG, rigArgs, home.Root() / "rig.log");
    ASSERT_TRUE(rig.Started());
    ASSERT_TRUE(portwerk::testing::WaitFor(home.Entry(5))) << rig.Output();

    std::vector<std::string> cliArgs{"--com", "5", "selftest", "--json"};
    if (GetParam().onlyChip) {
        cliArgs.push_back("--chip");
        cliArgs.push_back(std::to_string(GetParam().onlyChip));
    }
    Rig cli(PORTWERK_CLI, cliArgs, home.Root() / "cli.out");
    ASSERT_TRUE(cli.Started());
    const std::optional<int> status = cli.Exit(std::chrono::seconds(90));
    const std::string output = cli.Output();

    std::vector<JsonFinding> expected;
    for (const ExpectedFinding &e : GetParam().expected)
        expected.push_back({std::string(FaultWord(e.kind)), e.chip, e.pins});
    // The rig's first line has the seed of its undefined levels, for repeating a failed run.
    EXPECT_EQ(status, GetParam().expected.empty() ? 0 : 4) << output << rig.Output();
    EXPECT_EQ(FindingsOf(output), expected) << output << rig.Output();
    rig.Stop();
    EXPECT_EQ(rig.Exit(), 0) << rig.Output();
    // No two outputs meet unless the fault joins them; a sound board breaks no rule at all.
    if (!GetParam().fights) {
        EXPECT_EQ(rig.Output().find("two outputs"), std::string::npos) << rig.Output();
    }
    if (GetParam().faults.empty()) {
        EXPECT_NE(rig.Output().find(" 0 violations"), std::string::npos) << rig.Output();
    }
}

INSTANTIATE_TEST_SUITE_P(SelfTest, CliOnRig, ::testing::ValuesIn(kRigFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CliSelfTest, SaysSoWhenNothingAnswers) {
    portwerk::testing::TempConfigHome home;
    // A pty with nothing behind it: the port opens, no read is ever answered.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    Rig cli(PORTWERK_CLI, {"--device", ptsname(master), "selftest"}, home.Root() / "cli.out");
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Exit(std::chrono::seconds(30)), 3) << cli.Output();
    EXPECT_NE(cli.Output().find("did not answer"), std::string::npos) << cli.Output();
    close(master);
}

} // namespace
} // namespace portwerk::selftest::testing
