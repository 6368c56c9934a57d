#include "serial/line_failure.h"

#include <cerrno>

namespace portwerk {

std::string_view LineFailureName(LineFailureCode code) {
    switch (code) {
    case LineFailureCode::None:
        return "none";
    case LineFailureCode::BadSettings:
        return "bad settings";
    case LineFailureCode::Missing:
        return "missing";
    case LineFailureCode::NotSerial:
        return "not a serial line";
    case LineFailureCode::Busy:
        return "busy";
    case LineFailureCode::PlantedLock:
        return "planted lock";
    case LineFailureCode::Permission:
        return "permission";
    case LineFailureCode::Network:
        return "network";
    case LineFailureCode::Gone:
        return "gone";
    case LineFailureCode::Failed:
        break;
    }
    return "failed";
}

LineFailureCode OpenErrorCode(int error) {
    switch (error) {
    case 0:
        return LineFailureCode::None;
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return LineFailureCode::Missing;
    case EACCES:
    case EPERM:
    case EROFS:
        return LineFailureCode::Permission;
    case EBUSY:
    case EWOULDBLOCK:
        return LineFailureCode::Busy;
    case ENOTTY:
        return LineFailureCode::NotSerial;
    default:
        return LineFailureCode::Failed;
    }
}

} // namespace portwerk
