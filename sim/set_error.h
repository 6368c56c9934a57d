#pragma once
// The simulators report failures through an optional `std::string *error`.

#include <string>
#include <utility>

namespace portwerk::sim {

inline void SetError(std::string *error, std::string message) {
    if (error)
        *error = std::move(message);
}

} // namespace portwerk::sim
