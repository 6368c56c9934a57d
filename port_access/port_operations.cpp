#include "port_access/port_operations.h"

#include "port_access/field_text.h"
#include "port_access/link.h"

namespace portwerk {

ControlWord UpdateControlWord(PortState &state, ChipIndex chip) {
    const ControlWord word = ComputeControlWord(state.Config(chip));
    state.controlWord[ChipSlot(chip)] = word;
    return word;
}

std::string WriteControlRegister(RSCOM &serial, PortState &state, ChipIndex chip) {
    const ControlWord word = UpdateControlWord(state, chip);
    WriteRegister(serial, AddressOf(chip, Register::Control), word);
    return NumberToFieldText(word);
}

void WriteGroup(RSCOM &serial, PortState &state, ChipIndex chip, PortGroup group, std::string_view valueText,
                std::string_view otherHalfText) {
    const std::uint8_t own = ToByte(FieldTextToNumber(valueText));
    state.Value(chip, group) = own;

    // Port C is one register: either half's write sends the whole byte, the other half's
    // field added in unrounded. A sum beyond a byte is held at 255 rather than wrapped.
    std::uint8_t value = own;
    if (group == PortGroup::C0_3)
        value = ToByte(ComposePortC(own, FieldTextToNumber(otherHalfText)));
    else if (group == PortGroup::C4_7)
        value = ToByte(ComposePortC(FieldTextToNumber(otherHalfText), own));
    WriteRegister(serial, AddressOf(chip, group), value);
}

std::string ReadGroup(RSCOM &serial, PortState &state, ChipIndex chip, PortGroup group) {
    const ReadReply reply = ReadRegister(serial, AddressOf(chip, group));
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

std::optional<std::string> RunPanelButton(RSCOM &serial, PortState &state, const PanelButton &button,
                                          const std::function<std::string(std::string_view)> &fieldText) {
    switch (button.operation) {
    case Operation::ControlRegisterWrite:
        return WriteControlRegister(serial, state, button.chip);
    case Operation::GroupWrite:
        WriteGroup(serial, state, button.chip, button.group, fieldText(button.inputField),
                   button.otherHalfField.empty() ? std::string() : fieldText(button.otherHalfField));
        return std::nullopt;
    case Operation::GroupRead:
        return ReadGroup(serial, state, button.chip, button.group);
    }
    return std::nullopt;
}

} // namespace portwerk
