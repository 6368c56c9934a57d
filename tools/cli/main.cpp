// portwerk-cli: drives the board from the command line and from scripts.
#include "tools/cli/cli.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    return portwerk::cli::RunCommandLine(words, std::cout, std::cerr);
}
