#include "sim/rig/emulated_board.h"

#include "sim/set_error.h"

#include <simavr/avr_extint.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_cycle_timers.h>
#include <simavr/sim_elf.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace portwerk::sim {

namespace {

constexpr const char *kMcu = "atmega328p";

// The emulator must never wait on its own: the caller paces it (or runs it flat out in tests).
void NoSleep(avr_t *, avr_cycle_count_t) {}

// simavr reports through a global logger; only its errors are worth showing.
void QuietLogger(avr_t *, const int level, const char *format, va_list ap) {
    if (level <= LOG_ERROR)
        std::vfprintf(stderr, format, ap);
}

// A timer that does nothing: its being due ends the emulator's skip through a sleep.
std::uint64_t StopHere(avr_t *, std::uint64_t, void *) {
    return 0;
}

void FreeFirmware(elf_firmware_t &firmware) {
    std::free(firmware.flash);
    std::free(firmware.eeprom);
    std::free(firmware.fuse);
    std::free(firmware.lockbits);
#if ELF_SYMBOLS
    for (std::uint32_t i = 0; i < firmware.symbolcount; ++i)
        std::free(firmware.symbol[i]);
    std::free(firmware.symbol);
#endif
}

} // namespace

std::unique_ptr<EmulatedBoard> EmulatedBoard::Create(const std::string &elfPath, Wiring wiring,
                                                     std::string *error, ChipVariant variant) {
    auto fail = [&](std::string message) {
        SetError(error, std::move(message));
        return nullptr;
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(elfPath, ec))
        return fail("firmware " + elfPath + " not found");

    avr_global_logger_set(&QuietLogger);
    elf_firmware_t firmware{};
    if (elf_read_firmware(elfPath.c_str(), &firmware) != 0) {
        FreeFirmware(firmware);
        return fail("cannot read the firmware " + elfPath + " (not an AVR ELF file?)");
    }
    avr_t *avr = avr_make_mcu_by_name(kMcu);
    if (!avr) {
        FreeFirmware(firmware);
        return fail("the emulator does not know the " + std::string(kMcu));
    }
    if (avr_init(avr) != 0) {
        FreeFirmware(firmware);
        std::free(avr);
        return fail("the emulator could not start");
    }
    firmware.frequency = static_cast<std::uint32_t>(kAvrClockHz);
    avr_load_firmware(avr, &firmware);
    FreeFirmware(firmware);
    avr->frequency = static_cast<std::uint32_t>(kAvrClockHz);
    avr->sleep = &NoSleep;
    avr->log = LOG_ERROR;
    // INT0 and INT1 share pins with data lines D2 and D3. The firmware does not use them, but in
    // simavr's strict level mode a low pin makes it poll that pin on every cycle.
    avr_extint_set_strict_lvl_trig(avr, 0, 0);
    avr_extint_set_strict_lvl_trig(avr, 1, 0);
    return std::unique_ptr<EmulatedBoard>(new EmulatedBoard(avr, wiring, variant));
}

EmulatedBoard::EmulatedBoard(avr_t *avr, Wiring wiring, ChipVariant variant)
    : avr_(avr), pins_(wiring, kAvrClockHz, variant) {
    adapter_ = std::make_unique<AvrBusAdapter>(avr_, pins_);
    line_ = std::make_unique<UartLink>(avr_, pins_.Violations());
}

EmulatedBoard::~EmulatedBoard() {
    line_.reset();
    adapter_.reset();
    avr_terminate(avr_);
    std::free(avr_);
}

void EmulatedBoard::Inject(const Fault &fault) {
    if (fault.line && fault.otherLine)
        pins_.SetBusShort(*fault.line, *fault.otherLine);
    else if (fault.line)
        pins_.SetBusFault(*fault.line, fault.kind);
    else
        Apply(fault, pins_.Registers());
}

std::uint8_t &EmulatedBoard::DataByte(std::uint16_t address) {
    return avr_->data[address];
}

Cycle EmulatedBoard::Now() const {
    return avr_->cycle;
}

Cycle EmulatedBoard::CyclesFromSeconds(double seconds) const {
    return static_cast<Cycle>(std::llround(seconds * kAvrClockHz));
}

bool EmulatedBoard::RunUntil(Cycle t) {
    if (!stopped_.empty())
        return false;
    if (avr_->cycle >= t)
        return true;
    // A sleeping AVR jumps to its next timer event (the firmware's 1 ms tick), which would put
    // emulated time ahead of t and every byte that comes in meanwhile onto the tick's grid.
    avr_cycle_timer_register(avr_, t - avr_->cycle, &StopHere, this);
    while (avr_->cycle < t) {
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed) {
            stopped_ = state == cpu_Crashed ? "the emulated AVR crashed" : "the emulated AVR stopped";
            break;
        }
    }
    avr_cycle_timer_cancel(avr_, &StopHere, this);
    return stopped_.empty();
}

std::vector<std::uint8_t> EmulatedBoard::Exchange(std::span<const std::uint8_t> bytes, Cycle settle,
                                                  Cycle delay) {
    line_->Send(bytes, Now() + delay);
    RunUntil(line_->SendEnd() + settle);
    std::vector<std::uint8_t> replies;
    // A reply that has begun is let finish.
    if (const auto end = line_->LastSentEnd(); end && *end > Now())
        RunUntil(*end);
    for (const LineByte &b : line_->TakeSent(Now()))
        replies.push_back(b.value);
    return replies;
}

} // namespace portwerk::sim
