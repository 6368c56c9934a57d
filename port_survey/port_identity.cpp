#include "port_survey/port_identity.h"

#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

namespace portwerk {
namespace fs = std::filesystem;

namespace {

// USB vendor IDs under which Arduino's boards report themselves.
constexpr std::array<std::string_view, 2> kArduinoVendors = {"2341", "2a03"};
// How far above the tty's device entry the USB device with its IDs may sit (the interface is
// usually one level below it).
constexpr int kUsbDeviceLevels = 4;

std::string FirstLine(const fs::path &file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

PortIdentity IdentifyPort(const std::string &device, const fs::path &byIdDirectory,
                          const fs::path &sysClassTty) {
    PortIdentity identity;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(device, ec);
    for (fs::directory_iterator it(byIdDirectory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        if (fs::canonical(it->path(), linkError) == real && !linkError) {
            identity.byId = it->path().string();
            break;
        }
    }
    fs::path level = fs::canonical(sysClassTty / fs::path(device).filename() / "device", ec);
    for (int i = 0; !ec && i <= kUsbDeviceLevels && level.has_relative_path();
         ++i, level = level.parent_path()) {
        const std::string vendor = FirstLine(level / "idVendor"), product = FirstLine(level / "idProduct");
        if (!vendor.empty() && !product.empty()) {
            identity.usbId = vendor + ":" + product;
            for (std::string_view arduino : kArduinoVendors)
                identity.arduino = identity.arduino || vendor == arduino;
            break;
        }
    }
    return identity;
}

std::string DescribeIdentity(const PortIdentity &identity) {
    std::string text;
    if (!identity.usbId.empty())
        text = "USB " + identity.usbId + (identity.arduino ? " (Arduino)" : "");
    if (!identity.byId.empty())
        text += (text.empty() ? "" : ", ") + identity.byId;
    return text;
}

} // namespace portwerk
