#pragma once
// A file that the rig writes for its user (the byte log, the bus trace): created, or emptied when
// it exists, but only as a regular file. A FIFO would stop the rig until someone reads it, and a
// device would take whatever the rig writes.

#include <cstdio>
#include <memory>
#include <string>

namespace portwerk::sim {

using OutputFile = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// The file opened for writing; empty with *error ("cannot write WHAT PATH: why") when it cannot be
// created or is no regular file.
OutputFile CreateOutputFile(const std::string &path, const std::string &what, std::string *error);

} // namespace portwerk::sim
