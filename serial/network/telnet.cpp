#include "serial/network/telnet.h"

namespace portwerk::telnet {
namespace {

// Options this client takes on: binary both ways (so that 13 and 0 pass untouched), no go-ahead
// both ways, and the COM-port option on its own side. The far side echoing our bytes back is
// refused: they would be read as the board's answers.
bool AcceptLocal(std::uint8_t option) {
    return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}
bool AcceptRemote(std::uint8_t option) {
    return option == kOptionBinary || option == kOptionSuppressGoAhead;
}

void AppendCommand(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> *wire) {
    wire->insert(wire->end(), {kIac, verb, option});
}

// One side of one option (RFC 1143, without the queue bit). `yes` tells whether the far end asks
// for the option on, `accept` whether we agree, `agree`/`refuse` the verbs of our answer.
void Step(OptionState &state, bool yes, bool accept, std::uint8_t agree, std::uint8_t refuse,
          std::uint8_t option, std::vector<std::uint8_t> *reply) {
    switch (state) {
    case OptionState::No:
        if (yes) {
            state = accept ? OptionState::Yes : OptionState::No;
            AppendCommand(accept ? agree : refuse, option, reply);
        }
        break;
    case OptionState::Yes:
        if (!yes) {
            state = OptionState::No;
            AppendCommand(refuse, option, reply);
        }
        break;
    case OptionState::WantYes:
    case OptionState::WantNo:
        state = yes && state == OptionState::WantYes ? OptionState::Yes : OptionState::No;
        break;
    }
}

void Request(OptionState &state, std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> *wire) {
    if (state == OptionState::Yes || state == OptionState::WantYes)
        return;
    state = OptionState::WantYes;
    AppendCommand(verb, option, wire);
}

} // namespace

void AppendData(std::uint8_t byte, std::vector<std::uint8_t> *wire) {
    wire->push_back(byte);
    if (byte == kIac)
        wire->push_back(kIac);
}

void AppendComPort(ComPortCommand command, std::span<const std::uint8_t> value,
                   std::vector<std::uint8_t> *wire) {
    wire->insert(wire->end(), {kIac, kSb, kOptionComPort, static_cast<std::uint8_t>(command)});
    for (const std::uint8_t byte : value)
        AppendData(byte, wire);
    wire->insert(wire->end(), {kIac, kSe});
}

void Session::RequestLocal(std::uint8_t option, std::vector<std::uint8_t> *wire) {
    Request(local_[option], kWill, option, wire);
}

void Session::RequestRemote(std::uint8_t option, std::vector<std::uint8_t> *wire) {
    Request(remote_[option], kDo, option, wire);
}

std::optional<std::vector<std::uint8_t>> Session::ComPortReply(ComPortCommand command) const {
    const auto it = comPortReplies_.find(static_cast<std::uint8_t>(command) + kComPortReplyOffset);
    if (it == comPortReplies_.end())
        return std::nullopt;
    return it->second;
}

void Session::Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> *reply) {
    switch (verb) {
    case kWill:
    case kWont:
        Step(remote_[option], verb == kWill, AcceptRemote(option), kDo, kDont, option, reply);
        break;
    case kDo:
    case kDont:
        Step(local_[option], verb == kDo, AcceptLocal(option), kWill, kWont, option, reply);
        break;
    default:
        break;
    }
}

void Session::EndSubnegotiation() {
    if (sub_.size() >= 2 && sub_[0] == kOptionComPort && sub_[1] > kComPortReplyOffset)
        comPortReplies_[sub_[1]] = std::vector<std::uint8_t>(sub_.begin() + 2, sub_.end());
    sub_.clear();
}

void Session::Receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> *data,
                      std::vector<std::uint8_t> *reply) {
    // A subnegotiation longer than any the COM-port option sends is cut, so a far end that never
    // ends one cannot grow it without bound.
    constexpr std::size_t kLongestSubnegotiation = 64;
    for (const std::uint8_t byte : bytes) {
        switch (state_) {
        case State::Data:
            if (byte == kIac)
                state_ = State::Command;
            else
                data->push_back(byte);
            break;
        case State::Command:
            spokeTelnet_ = true;
            if (byte == kIac) {
                data->push_back(kIac); // a doubled 255 is one data byte
                state_ = State::Data;
            } else if (byte >= kWill && byte <= kDont) {
                verb_ = byte;
                state_ = State::Option;
            } else if (byte == kSb) {
                sub_.clear();
                state_ = State::Sub;
            } else {
                state_ = State::Data; // NOP, go-ahead, break and their kin carry no data
            }
            break;
        case State::Option:
            Negotiate(verb_, byte, reply);
            state_ = State::Data;
            break;
        case State::Sub:
            if (byte == kIac)
                state_ = State::SubCommand;
            else if (sub_.size() < kLongestSubnegotiation)
                sub_.push_back(byte);
            break;
        case State::SubCommand:
            if (byte == kIac) {
                if (sub_.size() < kLongestSubnegotiation)
                    sub_.push_back(kIac);
                state_ = State::Sub;
            } else {
                // IAC SE ends it; any other command there is a fault of the far end, which ends it too.
                EndSubnegotiation();
                state_ = byte == kSe ? State::Data : State::Command;
                if (state_ == State::Command)
                    Receive(std::span(&byte, 1), data, reply);
            }
            break;
        }
    }
}

} // namespace portwerk::telnet
