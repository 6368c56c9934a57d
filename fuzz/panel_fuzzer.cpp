// The panel buttons on arbitrary field texts, direction flags and line behaviour: every
// operation sends one whole frame to its own address, no value byte leaves 0..255, a read's
// drain stops at the first time-out or at its bound, and only the operation's own state moves.

#include "fuzz/fuzz_check.h"
#include "port_access/field_text.h"
#include "port_access/link.h"
#include "port_access/port_operations.h"
#include "tests/support/recording_rscom.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace portwerk;
using portwerk::testing::Call;
using portwerk::testing::RecordingRscom;

bool IsCall(const Call &call, const char *operation, double argument) {
    return call.operation == operation && call.argument == argument;
}

// What a drain of this script must deliver: the last byte before the first -1, within the bound.
ReadReply ExpectedReply(const std::vector<std::int16_t> &script, bool endless, int &reads) {
    ReadReply reply;
    reads = 0;
    while (reads < kDrainReadLimit) {
        const std::int16_t r =
            reads < static_cast<int>(script.size()) ? script[reads] : (endless ? 0x55 : -1);
        ++reads;
        if (r == -1)
            break;
        if (r >= 0 && r <= 255) {
            reply.received = true;
            reply.value = static_cast<std::uint8_t>(r);
        }
    }
    return reply;
}

void CheckButton(FuzzedDataProvider &in, PortState &state) {
    const PanelButton &button =
        kPanelButtons[in.ConsumeIntegralInRange<std::size_t>(0, kPanelButtons.size() - 1)];
    const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
    ChipConfig &config = state.Config(button.chip);
    config.aIn = flags & 1;
    config.bIn = (flags >> 1) & 1;
    config.c0_3In = (flags >> 2) & 1;
    config.c4_7In = (flags >> 3) & 1;
    const std::string own = in.ConsumeRandomLengthString(64);
    const std::string other = in.ConsumeRandomLengthString(64);

    RecordingRscom serial;
    std::vector<std::int16_t> script(in.ConsumeIntegralInRange<std::size_t>(0, 12));
    for (std::int16_t &r : script)
        r = in.ConsumeBool() ? -1 : in.ConsumeIntegral<std::int16_t>();
    serial.readScript.assign(script.begin(), script.end());
    // A flooding line costs a whole bound of reads; keep it to the inputs that ask for it.
    serial.endlessBytes = flags == 0xf5 && in.ConsumeIntegral<std::uint8_t>() == 0x5a;

    const PortState before = state;
    const auto shown = RunPanelButton(serial, state, button, [&](std::string_view field) {
        return field == button.otherHalfField && !field.empty() ? other : own;
    });
    const std::vector<int> sent = serial.SentBytes();
    const int chip = ChipSlot(button.chip);
    const int group = GroupSlot(button.group);

    for (const Call &call : serial.calls)
        if (call.operation == "SENDBYTE")
            PORTWERK_FUZZ_CHECK(call.argument >= 0 && call.argument <= 255);

    if (button.operation == Operation::GroupRead) {
        PORTWERK_FUZZ_CHECK(serial.calls.size() >= 3);
        PORTWERK_FUZZ_CHECK(IsCall(serial.calls[0], "SENDBYTE", 2) &&
                            IsCall(serial.calls[1], "DELAY", 10.0) &&
                            IsCall(serial.calls[2], "SENDBYTE", button.address));
        int reads = 0;
        const ReadReply reply = ExpectedReply(script, serial.endlessBytes, reads);
        PORTWERK_FUZZ_CHECK(static_cast<int>(serial.calls.size()) == 3 + reads);
        PortState expected = before;
        if (reply.received) {
            std::uint8_t &kept = expected.readResult[group];
            kept = button.group == PortGroup::C0_3   ? LowHalf(reply.value)
                   : button.group == PortGroup::C4_7 ? HighHalf(reply.value)
                                                     : reply.value;
        }
        PORTWERK_FUZZ_CHECK(state.readResult == expected.readResult);
        PORTWERK_FUZZ_CHECK(state.groupValue == before.groupValue && state.controlWord == before.controlWord);
        PORTWERK_FUZZ_CHECK(shown && *shown == NumberToFieldText(state.readResult[group]));
        return;
    }

    // Both writes: the whole frame, nothing read.
    PORTWERK_FUZZ_CHECK(serial.calls.size() == 5 && sent.size() == 3);
    PORTWERK_FUZZ_CHECK(IsCall(serial.calls[0], "SENDBYTE", 1) && IsCall(serial.calls[1], "DELAY", 10.0) &&
                        IsCall(serial.calls[2], "SENDBYTE", button.address) &&
                        IsCall(serial.calls[3], "DELAY", 10.0));
    PORTWERK_FUZZ_CHECK(state.readResult == before.readResult);

    if (button.operation == Operation::ControlRegisterWrite) {
        const ControlWord word = ComputeControlWord(config);
        PORTWERK_FUZZ_CHECK(word >= 128 && word <= 155 && sent[2] == word);
        PORTWERK_FUZZ_CHECK(state.controlWord[chip] == word &&
                            state.controlWord[1 - chip] == before.controlWord[1 - chip]);
        PORTWERK_FUZZ_CHECK(state.groupValue == before.groupValue);
        PORTWERK_FUZZ_CHECK(shown && *shown == NumberToFieldText(word));
        return;
    }

    const std::uint8_t ownByte = ToByte(FieldTextToNumber(own));
    PortState expected = before;
    expected.groupValue[chip][group] = ownByte;
    PORTWERK_FUZZ_CHECK(state.groupValue == expected.groupValue && state.controlWord == before.controlWord);
    const bool portC = button.group == PortGroup::C0_3 || button.group == PortGroup::C4_7;
    PORTWERK_FUZZ_CHECK(sent[2] == (portC ? ToByte(FieldTextToNumber(other) + ownByte) : ownByte));
    PORTWERK_FUZZ_CHECK(!shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    PortState state; // one window's state through a run of button clicks
    for (int step = 0; step < 8 && in.remaining_bytes() > 0; ++step)
        CheckButton(in, state);
    return 0;
}
