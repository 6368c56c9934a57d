#pragma once
// What a system serial port is, beyond its name: the stable name udev gives it in
// /dev/serial/by-id, and for a USB device its vendor and product IDs, which tell an Arduino's own
// USB chip from the others.

#include <filesystem>
#include <string>

namespace portwerk {

struct PortIdentity {
    std::string byId;     // the /dev/serial/by-id entry that links to the device; "" when none
    std::string usbId;    // "2341:0043": USB vendor and product; "" when the port is no USB device
    bool arduino = false; // the vendor ID is one of Arduino's own
};

// Looks the device up in byIdDirectory (links to devices) and in sysClassTty (the device's tty
// entry, whose "device" leads to the USB interface and up to the USB device with its IDs).
PortIdentity IdentifyPort(const std::string &device,
                          const std::filesystem::path &byIdDirectory = "/dev/serial/by-id",
                          const std::filesystem::path &sysClassTty = "/sys/class/tty");

// "USB 2341:0043 (Arduino), /dev/serial/by-id/usb-..."; "" when nothing is known.
std::string DescribeIdentity(const PortIdentity &identity);

} // namespace portwerk
