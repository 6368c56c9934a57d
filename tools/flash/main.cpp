// portwerk-flash: writes the installed firmware image to the board with avrdude.

#include "tools/flash/flash_command.h"

#include <iostream>

int main(int argc, char **argv) {
    using namespace portwerk;
    const ParsedFlashOptions parsed = ParseFlashOptions(std::vector<std::string>(argv + 1, argv + argc),
                                                        "PORT", "FLASH_BAUD", PORTWERK_FIRMWARE_HEX);
    if (parsed.options.help) {
        PrintFlashUsage(std::cout);
        return kFlashDone;
    }
    if (!parsed.error.empty()) {
        std::cerr << "portwerk-flash: " << parsed.error << "\n";
        PrintFlashUsage(std::cerr);
        return kFlashUsage;
    }
    return RunFlash(parsed.options, std::cout, std::cerr);
}
