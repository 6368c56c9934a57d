#pragma once
// The client side of a telnet connection as a serial port server speaks it: data bytes with the
// value 255 (IAC) doubled, option negotiation, and the COM-port control option's
// subnegotiations. Bytes of the protocol are never handed over as data. Plain C++, so it can be
// fuzzed; the socket is someone else's.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace portwerk::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionEcho = 1;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionComPort = 44;

// COM-port control commands as the client sends them; the server answers each with the same
// command plus kComPortReplyOffset and the value it has set.
enum class ComPortCommand : std::uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
};
inline constexpr std::uint8_t kComPortReplyOffset = 100;

// Values of SET-PARITY and SET-STOPSIZE, and of SET-CONTROL for flow control and the modem lines.
inline constexpr std::uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3;
inline constexpr std::uint8_t kStopBitsOne = 1, kStopBitsTwo = 2;
inline constexpr std::uint8_t kControlNoFlowControl = 1;
inline constexpr std::uint8_t kControlDtrOn = 8, kControlDtrOff = 9;
inline constexpr std::uint8_t kControlRtsOn = 11, kControlRtsOff = 12;

// Appends one data byte as it goes on the wire: 255 doubled.
void AppendData(std::uint8_t byte, std::vector<std::uint8_t> *wire);
// Appends a COM-port subnegotiation: IAC SB COM-PORT-OPTION command value... IAC SE, with any 255
// in the value doubled.
void AppendComPort(ComPortCommand command, std::span<const std::uint8_t> value,
                   std::vector<std::uint8_t> *wire);

// One option's state on one side, in the manner of RFC 1143, so that no answer is ever answered
// again and two ends never negotiate in a loop.
enum class OptionState : std::uint8_t { No, Yes, WantYes, WantNo };

class Session {
public:
    // Takes received bytes: data go to *data, answers the protocol asks for go to *reply.
    void Receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> *data,
                 std::vector<std::uint8_t> *reply);

    // Asks to use an option on our side (WILL) or the far side (DO), unless that is agreed or asked.
    void RequestLocal(std::uint8_t option, std::vector<std::uint8_t> *wire);
    void RequestRemote(std::uint8_t option, std::vector<std::uint8_t> *wire);

    OptionState Local(std::uint8_t option) const { return local_[option]; }
    OptionState Remote(std::uint8_t option) const { return remote_[option]; }
    // Whether the far end has sent any telnet command: until then it may be no telnet server.
    bool SpokeTelnet() const { return spokeTelnet_; }
    // The value of the last COM-port reply to a command, if one came.
    std::optional<std::vector<std::uint8_t>> ComPortReply(ComPortCommand command) const;

private:
    void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> *reply);
    void EndSubnegotiation();

    enum class State : std::uint8_t { Data, Command, Option, Sub, SubCommand };
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    bool spokeTelnet_ = false;
    std::array<OptionState, 256> local_{};
    std::array<OptionState, 256> remote_{};
    std::map<std::uint8_t, std::vector<std::uint8_t>> comPortReplies_;
};

} // namespace portwerk::telnet
