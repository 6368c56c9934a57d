#include "serial/settings_text.h"

#include <gtest/gtest.h>

namespace portwerk {
namespace {

TEST(SettingsText, ParsesWhatTheToolSendsAndTheUsualVariants) {
    struct Case {
        const char *text;
        LineSettings expected;
    };
    const Case cases[] = {
        {"COM1:9600,N,8,1", {1, 9600, Parity::None, 8, 1}},
        {"COM12:9600,N,8,1", {12, 9600, Parity::None, 8, 1}},
        {"com3:19200,e,7,2", {3, 19200, Parity::Even, 7, 2}},
        {"COM5:115200,O,5,1", {5, 115200, Parity::Odd, 5, 1}},
        {"COM9:110,N,6,2", {9, 110, Parity::None, 6, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto settings = ParseSettingsText(c.text);
        ASSERT_TRUE(settings);
        EXPECT_EQ(*settings, c.expected);
    }
}

TEST(SettingsText, RefusesEverythingElse) {
    const char *const cases[] = {
        "",
        "COM",
        "COM1",
        "COM1:",
        "COM0:9600,N,8,1",
        "COM13:9600,N,8,1",
        "COM01:9600,N,8,1",
        "COM-1:9600,N,8,1",
        "COM1:9601,N,8,1",
        "COM1:09600,N,8,1",
        "COM1:99999999999999999999,N,8,1",
        "COM1:9600,X,8,1",
        "COM1:9600,M,8,1",
        "COM1:9600,N,4,1",
        "COM1:9600,N,9,1",
        "COM1:9600,N,8,0",
        "COM1:9600,N,8,3",
        "COM1:9600,N,8,1.5",
        "COM1:9600,N,8,1,",
        "COM1:9600,N,8,1 ",
        " COM1:9600,N,8,1",
        "COM1 :9600,N,8,1",
        "COM1:9600;N;8;1",
        "COM1:9600,N,8",
        "/dev/ttyACM0:9600,N,8,1",
        "COM1/../x:9600,N,8,1",
        "LPT1:9600,N,8,1",
    };
    for (const char *text : cases)
        EXPECT_FALSE(ParseSettingsText(text)) << '"' << text << '"';
    // Bytes after a zero in the middle of the view are part of the text, not its end.
    EXPECT_FALSE(ParseSettingsText(std::string_view("COM1:9600,N,8,1\0x", 17)));
}

} // namespace
} // namespace portwerk
