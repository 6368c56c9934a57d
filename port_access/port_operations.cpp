#include "port_access/port_operations.h"

#include "port_access/field_text.h"
#include "port_access/link.h"

namespace portwerk {
namespace {

// The operations on an explicit register: the panel rows name theirs.

std::string WriteControlRegisterAt(RSCOM &serial, PortState &state, ChipIndex chip, RegisterAddress address) {
    const ControlWord word = UpdateControlWord(state, chip);
    WriteRegister(serial, address, word);
    return NumberToFieldText(word);
}

void WriteGroupAt(RSCOM &serial, PortState &state, ChipIndex chip, PortGroup group, RegisterAddress address,
                  std::string_view valueText, std::string_view otherHalfText) {
    const std::uint8_t own = ToByte(FieldTextToNumber(valueText));
    state.Value(chip, group) = own;

    // Port C is one register: either half's write sends the whole byte, the other half's
    // field added in unrounded. A sum beyond a byte is held at 255 rather than wrapped.
    std::uint8_t value = own;
    if (group == PortGroup::C0_3)
        value = ToByte(ComposePortC(own, FieldTextToNumber(otherHalfText)));
    else if (group == PortGroup::C4_7)
        value = ToByte(ComposePortC(FieldTextToNumber(otherHalfText), own));
    WriteRegister(serial, address, value);
}

std::string ReadGroupAt(RSCOM &serial, PortState &state, PortGroup group, RegisterAddress address) {
    const ReadReply reply = ReadRegister(serial, address);
    ReadResult &kept = state.readResult[GroupSlot(group)];
    if (reply.received) {
        switch (group) {
        case PortGroup::C0_3:
            kept = LowHalf(reply.value);
            break;
        case PortGroup::C4_7:
            kept = HighHalf(reply.value);
            break;
        default:
            kept = reply.value;
            break;
        }
    }
    return NumberToFieldText(kept);
}

} // namespace

ControlWord UpdateControlWord(PortState &state, ChipIndex chip) {
    const ControlWord word = ComputeControlWord(state.Config(chip));
    state.controlWord[ChipSlot(chip)] = word;
    return word;
}

std::string WriteControlRegister(RSCOM &serial, PortState &state, ChipIndex chip) {
    return WriteControlRegisterAt(serial, state, chip, AddressOf(chip, Register::Control));
}

void WriteGroup(RSCOM &serial, PortState &state, ChipIndex chip, PortGroup group, std::string_view valueText,
                std::string_view otherHalfText) {
    WriteGroupAt(serial, state, chip, group, AddressOf(chip, group), valueText, otherHalfText);
}

std::string ReadGroup(RSCOM &serial, PortState &state, ChipIndex chip, PortGroup group) {
    return ReadGroupAt(serial, state, group, AddressOf(chip, group));
}

std::optional<std::string> RunPanelButton(RSCOM &serial, PortState &state, const PanelButton &button,
                                          const std::function<std::string(std::string_view)> &fieldText) {
    switch (button.operation) {
    case Operation::ControlRegisterWrite:
        return WriteControlRegisterAt(serial, state, button.chip, button.address);
    case Operation::GroupWrite:
        WriteGroupAt(serial, state, button.chip, button.group, button.address, fieldText(button.inputField),
                     button.otherHalfField.empty() ? std::string() : fieldText(button.otherHalfField));
        return std::nullopt;
    case Operation::GroupRead:
        return ReadGroupAt(serial, state, button.group, button.address);
    }
    return std::nullopt;
}

} // namespace portwerk
