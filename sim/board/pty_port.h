#pragma once
// A pseudo-terminal that stands in for a board's serial port: the program keeps the master side,
// the PC side opens the slave through the COMn entry that this registers in the port directory
// for as long as the object lives.

#include <optional>
#include <string>

namespace portwerk::sim {

// Whether the PC side of the pty behind this master has closed its slave (POLLHUP).
bool PtyPeerClosed(int masterFd);

class PtyPort {
public:
    // Creates a pty (master raw, non-blocking, close-on-exec) and registers it as COM<comNumber>
    // in PortDirectory(), with the note that names this process beside it. Never replaces an
    // entry that is already there, but a stale one left by a board that has ended. On failure returns
    // nullopt and sets *error (when given) to a message for people.
    static std::optional<PtyPort> Open(int comNumber, std::string *error);

    PtyPort(PtyPort &&other) noexcept;
    PtyPort &operator=(PtyPort &&other) noexcept;
    PtyPort(const PtyPort &) = delete;
    PtyPort &operator=(const PtyPort &) = delete;
    // Removes the COMn link and its note (if they are still the ones made here) and closes the
    // master.
    ~PtyPort();

    int MasterFd() const { return masterFd_; }
    // "/dev/pts/5": the device the PC side opens.
    const std::string &SlavePath() const { return slavePath_; }
    // ".../portwerk/ports/COM1": the entry made for it.
    const std::string &LinkPath() const { return linkPath_; }

    // Whether the PC side has had the slave open and closed it again (no slave open now); the
    // master then reads EIO and polls POLLHUP until the slave is opened again.
    bool PeerClosed() const;

private:
    PtyPort() = default;
    void Release();

    int masterFd_ = -1;
    std::string slavePath_;
    std::string linkPath_;
};

} // namespace portwerk::sim
