// portwerk-cli: drives the board from the command line and from scripts.
#include "tools/cli/cli.h"
#ifdef _WIN32
#include "tools/cli/ctrl_c_win32.h"
#endif

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
#ifdef _WIN32
    portwerk::cli::EndOnCtrlC();
#endif
    const std::vector<std::string> words(argv + 1, argv + argc);
    return portwerk::cli::RunCommandLine(words, std::cout, std::cerr);
}
