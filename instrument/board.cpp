#include "instrument/board.h"

#include "instrument/frame_on_the_line.h"
#include "link_format/link_format.h"
#include "port_access/link.h"
#include "port_access/port_operations.h"
#include "serial/serial_connection.h"
#include "serial/serial_port_library.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace portwerk::instrument {
namespace {

using Clock = std::chrono::steady_clock;

// A port held by another process (a watch between its reads, another script) is waited for this
// long before opening gives up.
constexpr auto kBusyWait = std::chrono::seconds(2);
constexpr auto kBusyRetry = std::chrono::milliseconds(20);
// The register the settle probe reads: chip 1's control register, which the firmware answers
// itself without a bus cycle, so that no undriven input is read before anything drives one.
constexpr RegisterAddress kProbeAddress = AddressOf(ChipIndex::One, Register::Control);

ChipConfig ConfigOf(const Directions &dirs) {
    auto in = [](Direction d) { return static_cast<std::uint8_t>(d == Direction::In ? 1 : 0); };
    ChipConfig config;
    config.aIn = in(dirs.a);
    config.bIn = in(dirs.b);
    config.c0_3In = in(dirs.c0_3);
    config.c4_7In = in(dirs.c4_7);
    return config;
}

PortGroup RegisterGroup(Group group) {
    switch (group) {
    case Group::A:
        return PortGroup::A;
    case Group::B:
        return PortGroup::B;
    default:
        return PortGroup::C0_3; // any group of Port C names its register
    }
}

// "chip 2 port B (register 5)": what a script named, and the address on the link.
std::string RegisterName(RegisterAddress address) {
    static constexpr const char *kNames[] = {"port A", "port B", "port C", "control register"};
    static_assert(std::size(kNames) == LINK_CHIP_REGISTER_COUNT);
    return "chip " + std::to_string(address / LINK_CHIP_REGISTER_COUNT + 1) + " " +
           kNames[address % LINK_CHIP_REGISTER_COUNT] + " (register " + std::to_string(address) + ")";
}

void CheckValue(Group group, int value) {
    if (value < 0 || value > GroupMaximum(group))
        throw std::invalid_argument(std::string(GroupName(group)) + " takes 0.." +
                                    std::to_string(GroupMaximum(group)) + ", not " + std::to_string(value));
}

void CheckPin(Pin pin) {
    if ((pin.port != Group::A && pin.port != Group::B && pin.port != Group::C) || pin.bit < 0 || pin.bit > 7)
        throw std::invalid_argument("a pin is PA0..PA7, PB0..PB7 or PC0..PC7");
}

// A device path is opened only when it names a serial line, by the library's own test; links are
// resolved so that the lock file is named after the device itself, and locks under the name given
// count as well.
// A network port is written as a COM entry file names it, and read by the same parser.
ComPortResolution ResolveDevice(const std::string &path) {
    namespace fs = std::filesystem;
    ComPortResolution where;
    if (path.find("://") != std::string::npos) {
        std::string reason;
        where.network = ParseNetworkAddress(path, &reason);
        where.source = where.network ? ComPortSource::Network : ComPortSource::None;
        where.explanation = where.network ? where.network->Url() : path + " names no network port: " + reason;
        return where;
    }
    std::error_code ec;
    const fs::path device = fs::canonical(path, ec);
    if (ec) {
        where.explanation = path + ": " +
                            (ec == std::errc::no_such_file_or_directory ? std::string("no such device")
                             : ec == std::errc::too_many_symbolic_link_levels
                                 ? std::string("a loop of symbolic links, which leads to no device")
                                 : ec.message());
        return where;
    }
    if (std::string what; !IsSerialTty(device, &what)) {
        where.source = ComPortSource::MappedMissing; // there, but no serial line
        where.mappedTo = device.string();
        where.mappedToExists = true;
        where.explanation = path + " is not a serial device: it is " + what;
        return where;
    }
    where.source = ComPortSource::Mapped;
    where.device = device.string();
    where.mappedTo = fs::absolute(path, ec).string(); // a by-id name may carry another program's lock
    where.explanation = device.string() == path ? path : path + " is " + device.string();
    return where;
}

// The opened port with its waits cut into slices of kInterruptPollMs, so that a caller can stop a
// read's time-out or a long delay between two slices; the port behaves as without the slices.
// A frame on its way is never stopped: from its first byte to its last the caller is not asked,
// and the program's stops wait (FrameOnTheLine).
class InterruptibleLine : public RSCOM {
public:
    InterruptibleLine(SerialPortLibrary &port, std::function<bool()> interrupted)
        : port_(port), interrupted_(std::move(interrupted)) {}

    std::int16_t OPENCOM(const char *settings) override { return port_.OPENCOM(settings); }
    std::int16_t CLOSECOM() override { return port_.CLOSECOM(); }
    std::int16_t TIMEOUTS(int milliseconds) override {
        timeoutMs_ = std::max(milliseconds, 0);
        return SliceTimeout(timeoutMs_);
    }
    std::int16_t TIMEINIT() override { return port_.TIMEINIT(); }
    std::int16_t DTR(int on) override { return port_.DTR(on); }
    std::int16_t RTS(int on) override { return port_.RTS(on); }
    std::int16_t SENDBYTE(std::int16_t value) override {
        if (frameBytesLeft_ == 0) {
            StopIfAsked();
            frameBytesLeft_ = FrameLength(value);
            frame_.emplace();
        }
        const std::int16_t sent = port_.SENDBYTE(value);
        if (--frameBytesLeft_ == 0 || !port_.IsOpen()) {
            frameBytesLeft_ = 0;
            frame_.reset();
        }
        return sent;
    }
    std::int16_t READBYTE() override {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs_);
        for (;;) {
            const std::int16_t byte = port_.READBYTE();
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (byte >= 0 || left <= 0 || !port_.IsOpen())
                return byte;
            if (frameBytesLeft_ == 0)
                StopIfAsked();
            SliceTimeout(static_cast<int>(left));
        }
    }
    std::int16_t DELAY(double milliseconds) override {
        const auto until = Clock::now() + std::chrono::duration<double, std::milli>(milliseconds);
        for (;;) {
            const double left = std::chrono::duration<double, std::milli>(until - Clock::now()).count();
            if (left <= 0)
                return 0;
            port_.DELAY(std::min<double>(left, kInterruptPollMs));
            if (frameBytesLeft_ == 0)
                StopIfAsked();
        }
    }
    std::string OpenFailureReason() const override { return port_.OpenFailureReason(); }

    void StopIfAsked() {
        if (interrupted_ && interrupted_())
            throw Interrupted("interrupted");
    }

private:
    // Bytes in the frame that `first` begins; a byte that begins none stands alone.
    static int FrameLength(std::int16_t first) {
        switch (first) {
        case LINK_COMMAND_WRITE:
            return LINK_WRITE_FRAME_LENGTH;
        case LINK_COMMAND_READ:
            return LINK_READ_FRAME_LENGTH;
        default:
            return 1;
        }
    }

    std::int16_t SliceTimeout(int milliseconds) {
        const int slice = std::min(milliseconds, kInterruptPollMs);
        if (slice == sliceMs_)
            return 1;
        sliceMs_ = slice;
        return port_.TIMEOUTS(slice);
    }

    SerialPortLibrary &port_;
    std::function<bool()> interrupted_;
    int timeoutMs_ = 0;
    int sliceMs_ = -1;
    int frameBytesLeft_ = 0; // of the frame on its way
    std::optional<FrameOnTheLine> frame_;
};

} // namespace

struct Board::Impl {
    std::unique_ptr<SerialPortLibrary> owned; // when the board opened the port itself
    std::unique_ptr<InterruptibleLine> line;  // over owned
    RSCOM *serial = nullptr;
    std::mutex calls; // one operation at a time, so that frames of two threads never interleave
    ReadMode readMode = ReadMode::Fast;
    bool closed = false;
    std::string description;
    PortState state; // the control word of each chip, made as the window makes it

    RSCOM &Serial() {
        if (closed)
            throw PortError("the port is closed", LineFailureCode::Gone);
        return *serial;
    }

    // A device that went away closes the library's port; say so instead of sending into nothing.
    void CheckStillOpen() {
        if (owned && !owned->IsOpen()) {
            closed = true;
            throw PortError(description + ": " + owned->LastMessage(), owned->LastFailure().code);
        }
    }

    ReadReply WindowRead(RegisterAddress address) {
        RSCOM &line = Serial();
        line.TIMEOUTS(kReceiveTimeoutMs);
        return ReadRegister(line, address);
    }

    // The reply is the first byte that comes once the address has gone out. Whatever came before
    // it cannot be the reply: what waited, and a late byte of an earlier exchange, which lands
    // within a byte time or two of that exchange's reply, long before the frame's pause ends. So
    // the line is cleared right before the address is sent and the read returns with the reply,
    // without waiting for the line to stay quiet after it.
    ReadReply FastRead(RegisterAddress address, int replyTimeoutMs = kReceiveTimeoutMs) {
        RSCOM &line = Serial();
        line.SENDBYTE(static_cast<std::int16_t>(LinkCommand::Read));
        line.DELAY(kFramePauseMs);
        line.TIMEOUTS(0);
        DrainReply(line);
        line.SENDBYTE(address);
        line.TIMEOUTS(replyTimeoutMs);
        const ReadReply reply = NextByte(line);
        line.TIMEOUTS(kReceiveTimeoutMs);
        return reply;
    }

    ReadReply ReadIn(RegisterAddress address, ReadMode mode) {
        const ReadReply reply = mode == ReadMode::Fast ? FastRead(address) : WindowRead(address);
        CheckStillOpen();
        return reply;
    }

    std::uint8_t ReadByte(RegisterAddress address, ReadMode mode) {
        const ReadReply reply = ReadIn(address, mode);
        if (!reply.received)
            throw NoReply("no reply from the board to a read of " + RegisterName(address) + " within " +
                          std::to_string(kReceiveTimeoutMs) + " ms");
        return reply.value;
    }

    void Send(RegisterAddress address, std::uint8_t value) {
        WriteRegister(Serial(), address, value);
        CheckStillOpen();
    }

    // An operation under the board's lock; one that was interrupted leaves the port closed.
    template <typename Operation> auto Run(Operation operation) {
        std::lock_guard lock(calls);
        try {
            return operation();
        } catch (const Interrupted &) {
            CloseLine();
            throw;
        }
    }

    void CloseLine() {
        closed = true;
        if (owned)
            owned->CLOSECOM();
    }

    // Read frames until one is answered, for at most the settle limit.
    void AwaitBoard() {
        const auto until = Clock::now() + std::chrono::milliseconds(kSettleLimitMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                break;
            const int wait = static_cast<int>(std::min<long long>(left, kReceiveTimeoutMs));
            if (FastRead(kProbeAddress, wait).received)
                return;
            CheckStillOpen();
        }
        throw NoReply(description + ": the board did not answer within " + std::to_string(kSettleLimitMs) +
                      " ms (no firmware, another baud rate, or not the board's port)");
    }
};

Board::Board(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Board::Board(RSCOM &serial, ReadMode readMode) : impl_(std::make_unique<Impl>()) {
    impl_->serial = &serial;
    impl_->readMode = readMode;
}

Board::Board(Board &&) noexcept = default;
Board &Board::operator=(Board &&) noexcept = default;
Board::~Board() = default;

Board Board::Open(const Target &target, const OpenOptions &options) {
    auto impl = std::make_unique<Impl>();
    impl->readMode = options.readMode;
    SerialPortLibrary::PortResolver resolver = [](int n) { return ResolveComPort(n); };
    int comNumber = target.comNumber;
    if (!target.device.empty()) {
        resolver = [device = target.device](int) { return ResolveDevice(device); };
        comNumber = kComPortFirst; // the settings text needs a number; the resolver ignores it
    } else if (comNumber < kComPortFirst || comNumber > kComPortLast) {
        throw PortError("COM" + std::to_string(comNumber) + ": the COM number is 1..12",
                        LineFailureCode::Missing);
    }
    impl->owned = std::make_unique<SerialPortLibrary>(std::move(resolver));
    impl->owned->KeepModemLinesOnClose(true);
    impl->line = std::make_unique<InterruptibleLine>(*impl->owned, options.interrupted);
    impl->serial = impl->line.get();
    if (options.settleMs && (*options.settleMs < 0 || *options.settleMs > kSettleMaxMs))
        throw std::invalid_argument("settle is 0.." + std::to_string(kSettleMaxMs) + " ms, not " +
                                    std::to_string(*options.settleMs));

    SerialConnection connection{.OpenResult = 0, .ComNumber = static_cast<std::int16_t>(comNumber)};
    const auto giveUp = Clock::now() + kBusyWait;
    while (!OpenSelectedPort(*impl->owned, connection)) {
        const std::string &why = impl->owned->LastMessage();
        const LineFailureCode code = impl->owned->LastFailure().code;
        if (code != LineFailureCode::Busy || Clock::now() > giveUp) {
            // A reason that says what the path is stands alone; a failure to open it is named so.
            const bool saysWhatItIs = code == LineFailureCode::Missing ||
                                      code == LineFailureCode::NotSerial || code == LineFailureCode::Network;
            throw PortError(target.device.empty() || saysWhatItIs ? why : "cannot open " + why, code);
        }
        std::this_thread::sleep_for(kBusyRetry);
        impl->line->StopIfAsked();
    }
    impl->description = impl->owned->LastMessage();
    SetUpLine(*impl->owned);

    impl->Run([&] {
        if (options.settleMs)
            impl->serial->DELAY(*options.settleMs);
        else
            impl->AwaitBoard();
    });
    return Board(std::move(impl));
}

ControlWord Board::Mode(ChipIndex chip, const Directions &directions) {
    return impl_->Run([&] {
        impl_->state.Config(chip) = ConfigOf(directions);
        const ControlWord word = UpdateControlWord(impl_->state, chip);
        impl_->Send(AddressOf(chip, Register::Control), word);
        return word;
    });
}

void Board::Write(ChipIndex chip, Group group, int value) {
    CheckValue(group, value);
    const RegisterAddress address = AddressOf(chip, RegisterGroup(group));
    impl_->Run([&] {
        std::uint8_t byte = static_cast<std::uint8_t>(value);
        if (group == Group::C0_3 || group == Group::C4_7) {
            const std::uint8_t now = impl_->ReadByte(address, impl_->readMode);
            byte = group == Group::C0_3 ? static_cast<std::uint8_t>(ComposePortC(value, HighHalf(now) * 16))
                                        : static_cast<std::uint8_t>(ComposePortC(LowHalf(now), value * 16));
        }
        impl_->Send(address, byte);
    });
}

int Board::Read(ChipIndex chip, Group group, std::optional<ReadMode> mode) {
    const std::uint8_t byte = impl_->Run([&] {
        return impl_->ReadByte(AddressOf(chip, RegisterGroup(group)), mode.value_or(impl_->readMode));
    });
    switch (group) {
    case Group::C0_3:
        return LowHalf(byte);
    case Group::C4_7:
        return HighHalf(byte);
    default:
        return byte;
    }
}

int Board::ReadChip(ChipIndex chip, std::optional<ReadMode> mode) {
    return impl_->Run([&] {
        int value = 0;
        int shift = 0;
        for (const PortGroup port : {PortGroup::A, PortGroup::B, PortGroup::C0_3}) {
            value |= impl_->ReadByte(AddressOf(chip, port), mode.value_or(impl_->readMode)) << shift;
            shift += 8;
        }
        return value;
    });
}

void Board::WriteMasked(ChipIndex chip, Group group, int value, int mask) {
    CheckValue(group, value);
    if (mask < 0 || mask > GroupMaximum(group))
        throw std::invalid_argument("the mask of " + std::string(GroupName(group)) + " takes 0.." +
                                    std::to_string(GroupMaximum(group)) + ", not " + std::to_string(mask));
    if (mask == 0)
        return;
    const RegisterAddress address = AddressOf(chip, RegisterGroup(group));
    const int shift = group == Group::C4_7 ? 4 : 0;
    const auto bits = static_cast<std::uint8_t>(mask << shift);
    const auto wanted = static_cast<std::uint8_t>(value << shift);
    impl_->Run([&] {
        const std::uint8_t now = bits == 0xFF ? 0 : impl_->ReadByte(address, impl_->readMode);
        impl_->Send(address, static_cast<std::uint8_t>((now & ~bits) | (wanted & bits)));
    });
}

void Board::Bit(ChipIndex chip, Pin pin, bool value) {
    CheckPin(pin);
    impl_->Run([&] {
        if (pin.port == Group::C) {
            impl_->Send(AddressOf(chip, Register::Control), BitSetResetWord(pin.bit, value));
            return;
        }
        const RegisterAddress address = AddressOf(chip, RegisterGroup(pin.port));
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << pin.bit);
        const std::uint8_t now = impl_->ReadByte(address, impl_->readMode);
        impl_->Send(address, static_cast<std::uint8_t>(value ? now | mask : now & ~mask));
    });
}

void Board::RawWrite(RegisterAddress address, std::uint8_t value) {
    impl_->Run([&] { impl_->Send(address, value); });
}

std::optional<std::uint8_t> Board::RawRead(RegisterAddress address, std::optional<ReadMode> mode) {
    const ReadReply reply =
        impl_->Run([&] { return impl_->ReadIn(address, mode.value_or(impl_->readMode)); });
    return reply.received ? std::optional<std::uint8_t>(reply.value) : std::nullopt;
}

void Board::Close() {
    if (!impl_)
        return;
    std::lock_guard lock(impl_->calls);
    if (!impl_->closed)
        impl_->CloseLine();
}

bool Board::IsOpen() const {
    if (!impl_)
        return false;
    std::lock_guard lock(impl_->calls);
    return !impl_->closed && (!impl_->owned || impl_->owned->IsOpen());
}

ReadMode Board::DefaultReadMode() const {
    return impl_->readMode;
}

const std::string &Board::Description() const {
    return impl_->description;
}

} // namespace portwerk::instrument
