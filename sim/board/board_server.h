#pragma once
// Serves link frames on the master side of a pty: writes go to the board's chips, reads are
// answered with one byte. Keeps serving while the PC side closes and opens the port again.

#include "sim/board/frame_decoder.h"
#include "sim/ppi8255.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace portwerk::sim {

class BoardServer {
public:
    // After every frame: what came, the byte sent back (reads only; nullopt when none went out),
    // and the board as it is now.
    using FrameObserver =
        std::function<void(const FrameEvent &, std::optional<std::uint8_t> reply, const Board &)>;
    // When the PC side closes or opens the port.
    using NoteObserver = std::function<void(std::string_view)>;
    // Every byte from the PC side, with the time its read began (a test measures the pauses).
    using ByteObserver = std::function<void(std::uint8_t byte, FrameDecoder::Clock::time_point at)>;

    BoardServer(int masterFd, Board &board, FrameObserver onFrame = {}, NoteObserver onNote = {})
        : masterFd_(masterFd), board_(board), onFrame_(std::move(onFrame)), onNote_(std::move(onNote)) {}

    void OnByte(ByteObserver onByte) { onByte_ = std::move(onByte); }

    // Serves until stopFd becomes readable; true then. False with *error when the master fails
    // for another reason than the PC side having closed the port.
    bool Run(int stopFd, std::string *error = nullptr);

private:
    void Handle(const FrameEvent &event);

    int masterFd_;
    Board &board_;
    FrameObserver onFrame_;
    NoteObserver onNote_;
    ByteObserver onByte_;
    FrameDecoder decoder_;
    ContentionWatch contention_;
};

} // namespace portwerk::sim
