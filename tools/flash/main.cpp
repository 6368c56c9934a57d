// portwerk-flash: writes the installed firmware image to the board with avrdude.

#include "tools/flash/flash_command.h"

#include <iostream>

int main(int argc, char **argv) {
    using namespace portwerk;
    FlashOptions options;
    options.image = PORTWERK_FIRMWARE_HEX;
    const auto app = MakeFlashCommandLine(options);
    if (const auto status = program_options::Parse(*app, argc, argv, std::cout, std::cerr))
        return *status;
    if (const std::string error = CheckFlashOptions(options); !error.empty())
        return program_options::ReportUsageError(app->get_name(), error, std::cerr);
    return RunFlash(options, std::cout, std::cerr);
}
