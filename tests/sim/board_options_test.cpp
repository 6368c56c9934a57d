#include "sim/board/board_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace portwerk::sim {
namespace {

struct Case {
    std::vector<std::string_view> args;
    bool ok;
    int com;
    Wiring wiring;
};

TEST(BoardOptions, ParsesComAndWiring) {
    const Case cases[] = {
        {{}, true, 1, Wiring::Loopback},
        {{"--com", "3"}, true, 3, Wiring::Loopback},
        {{"--com=12", "--wiring", "open"}, true, 12, Wiring::Open},
        {{"--wiring=loopback", "--com", "7"}, true, 7, Wiring::Loopback},
        {{"--com", "0"}, false, 0, {}},
        {{"--com", "13"}, false, 0, {}},
        {{"--com", "03"}, false, 0, {}},
        {{"--com", "3x"}, false, 0, {}},
        {{"--com"}, false, 0, {}},
        {{"--wiring", "short"}, false, 0, {}},
        {{"--verbose"}, false, 0, {}},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (auto a : c.args)
            joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        std::string error;
        const auto options = ParseBoardOptions(c.args, &error);
        ASSERT_EQ(options.has_value(), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(options->comNumber, c.com);
            EXPECT_EQ(options->wiring, c.wiring);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(BoardOptions, HandsUnknownArgumentsOnWhenAsked) {
    const char *argv[] = {"portwerk-rig", "--firmware", "fw.elf", "--com", "2", "--help"};
    std::vector<std::string> rest;
    std::string error;
    const auto options = ParseBoardOptions(6, argv, &error, &rest);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->comNumber, 2);
    EXPECT_TRUE(options->help);
    EXPECT_EQ(rest, (std::vector<std::string>{"--firmware", "fw.elf"}));
}

} // namespace
} // namespace portwerk::sim
