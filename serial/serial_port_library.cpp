#include "serial/serial_port_library.h"

#include "serial/line.h"
#include "serial/local_line.h"
#include "serial/network/network_line.h"
#include "serial/precise_sleep.h"
#include "serial/serial_connection.h"
#include "serial/settings_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace portwerk {
namespace {

using Clock = std::chrono::steady_clock;

// Longer waits are cut to this (an hour), so that no value can overflow the clock.
constexpr double kLongestDelayMs = 3'600'000.0;

// The code of a COM name that leads to nothing openable.
LineFailureCode UnopenableCode(const ComPortResolution &where) {
    if (where.source == ComPortSource::MappedMissing &&
        (where.mappedToExists || !where.networkProblem.empty()))
        return LineFailureCode::NotSerial;
    return LineFailureCode::Missing;
}

} // namespace

struct SerialPortLibrary::Impl {
    explicit Impl(PortResolver r) : resolver(std::move(r)) {}

    void Fail(LineFailureCode code, std::string text) {
        message = text;
        failure = {code, std::move(text)};
    }

    void Take(std::unique_ptr<Line> opened) {
        line = std::move(opened);
        Announce();
    }
    void Close() {
        if (!line)
            return;
        line.reset();
        Announce();
    }
    void Announce() {
        if (idleChanged)
            idleChanged(line ? line->Descriptor() : -1);
    }

    // After each call on the line: the port closes by itself once the device has gone.
    template <typename Result> Result Checked(Result result) {
        if (line && line->Gone()) {
            Fail(LineFailureCode::Gone, line->GoneReason());
            Close();
        }
        return result;
    }

    PortResolver resolver;
    std::unique_ptr<Line> line;
    std::function<void(int)> idleChanged;
    int timeoutMs = kReceiveTimeoutMs; // until TIMEOUTS sets one: the tool's own value
    bool keepModemLines = false;
    std::string message;
    LineFailure failure;
};

SerialPortLibrary::SerialPortLibrary() : SerialPortLibrary([](int n) { return ResolveComPort(n); }) {}

SerialPortLibrary::SerialPortLibrary(PortResolver resolver)
    : impl_(std::make_unique<Impl>(std::move(resolver))) {}

SerialPortLibrary::~SerialPortLibrary() {
    impl_->idleChanged = nullptr; // whoever watches may be gone by now
    CLOSECOM();
}

std::int16_t SerialPortLibrary::OPENCOM(const char *settings) {
    CLOSECOM(); // one port at a time, and no descriptor left behind
    impl_->failure = {};

    const auto line = ParseSettingsText(settings ? settings : "");
    if (!line) {
        impl_->Fail(LineFailureCode::BadSettings,
                    std::string("not a settings text such as \"COM1:9600,N,8,1\": \"") +
                        (settings ? settings : "") + "\"");
        return 0;
    }
    const ComPortResolution where = impl_->resolver(line->comNumber);
    impl_->message = where.explanation;
    if (!where.Openable()) {
        impl_->Fail(UnopenableCode(where), where.explanation);
        return 0;
    }
    std::unique_ptr<Line> opened;
    if (where.source == ComPortSource::Network) {
        std::string reason;
        opened = NetworkLine::Open(*where.network, *line, &reason);
        if (!opened) {
            impl_->Fail(LineFailureCode::Network, where.explanation + ": " + reason);
            return 0;
        }
    } else {
        LineFailure failure;
        opened = OpenLocalLine(DevicePaths(where), *line, {.keepModemLinesOnClose = impl_->keepModemLines},
                               &failure);
        if (!opened) {
            impl_->Fail(failure.code, where.explanation + ": " + failure.text);
            return 0;
        }
    }
    impl_->Take(std::move(opened));
    return 1;
}

std::int16_t SerialPortLibrary::CLOSECOM() {
    if (!impl_->line)
        return 0;
    impl_->Close();
    return 1;
}

std::int16_t SerialPortLibrary::TIMEOUTS(int milliseconds) {
    impl_->timeoutMs = milliseconds < 0 ? 0 : milliseconds;
    return 0;
}

std::int16_t SerialPortLibrary::TIMEINIT() {
    return 0; // no operation of this library keeps time between calls
}

std::int16_t SerialPortLibrary::DTR(int on) {
    if (!impl_->line)
        return 0;
    return impl_->Checked<std::int16_t>(impl_->line->SetDtr(on != 0) ? 1 : 0);
}

std::int16_t SerialPortLibrary::RTS(int on) {
    if (!impl_->line)
        return 0;
    return impl_->Checked<std::int16_t>(impl_->line->SetRts(on != 0) ? 1 : 0);
}

std::int16_t SerialPortLibrary::SENDBYTE(std::int16_t value) {
    if (!impl_->line)
        return 0;
    const bool sent = impl_->line->SendByte(static_cast<std::uint8_t>(value & 0xFF));
    return impl_->Checked<std::int16_t>(sent && !impl_->line->Gone() ? 1 : 0);
}

std::int16_t SerialPortLibrary::READBYTE() {
    if (!impl_->line)
        return -1;
    return impl_->Checked(static_cast<std::int16_t>(impl_->line->ReadByte(impl_->timeoutMs)));
}

std::int16_t SerialPortLibrary::DELAY(double milliseconds) {
    if (!(milliseconds > 0) || !std::isfinite(milliseconds))
        return 0;
    const auto start = Clock::now();
    const auto length = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(std::min(milliseconds, kLongestDelayMs)));
    // Round the end up so that rounding to the clock's tick never makes the wait shorter.
    const auto deadline = start + length + Clock::duration(1);
    SleepUntilPrecisely(deadline);
    return 0;
}

void SerialPortLibrary::KeepModemLinesOnClose(bool keep) {
    impl_->keepModemLines = keep;
}

std::string SerialPortLibrary::OpenFailureReason() const {
    return impl_->message;
}

bool SerialPortLibrary::IsOpen() const {
    return impl_->line != nullptr;
}

const std::string &SerialPortLibrary::LastMessage() const {
    return impl_->message;
}

const LineFailure &SerialPortLibrary::LastFailure() const {
    return impl_->failure;
}

int SerialPortLibrary::IdleDescriptor() const {
    return impl_->line ? impl_->line->Descriptor() : -1;
}

std::chrono::milliseconds SerialPortLibrary::IdleCheckInterval() const {
    return impl_->line ? impl_->line->IdleCheckInterval() : std::chrono::milliseconds::zero();
}

void SerialPortLibrary::TakeArrived() {
    if (!impl_->line)
        return;
    impl_->line->TakeArrived();
    impl_->Checked(0);
}

void SerialPortLibrary::OnIdleDescriptorChanged(std::function<void(int descriptor)> changed) {
    impl_->idleChanged = std::move(changed);
}

} // namespace portwerk
