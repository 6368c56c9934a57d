#pragma once
// A recording fake of the serial library: logs every call with its argument and plays a
// scripted list of READBYTE results (then -1 for ever, like a silent line).

#include "serial/rscom.h"

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace portwerk::testing {

struct Call {
    std::string operation;
    double argument = 0;   // numeric argument, 0 when there is none
    std::string text = {}; // OPENCOM's settings text

    bool operator==(const Call &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Call &call) {
    out << call.operation << "(";
    if (!call.text.empty())
        out << '"' << call.text << '"';
    else
        out << call.argument;
    return out << ")";
}

class RecordingRscom : public RSCOM {
public:
    std::vector<Call> calls;
    std::deque<std::int16_t> readScript; // READBYTE results to play, -1 once empty
    std::int16_t openResult = 1;         // what OPENCOM returns
    bool endlessBytes = false;           // READBYTE never reports a time-out (a flooding line)

    std::int16_t OPENCOM(const char *settings) override {
        calls.push_back({"OPENCOM", 0, settings});
        return openResult;
    }
    std::int16_t CLOSECOM() override { return Log("CLOSECOM"); }
    std::int16_t TIMEOUTS(int milliseconds) override { return Log("TIMEOUTS", milliseconds); }
    std::int16_t TIMEINIT() override { return Log("TIMEINIT"); }
    std::int16_t DTR(int on) override { return Log("DTR", on); }
    std::int16_t RTS(int on) override { return Log("RTS", on); }
    std::int16_t SENDBYTE(std::int16_t value) override { return Log("SENDBYTE", value); }
    std::int16_t DELAY(double milliseconds) override { return Log("DELAY", milliseconds); }
    std::int16_t READBYTE() override {
        Log("READBYTE");
        if (readScript.empty())
            return endlessBytes ? 0x55 : -1;
        const std::int16_t next = readScript.front();
        readScript.pop_front();
        return next;
    }

    // The values handed to SENDBYTE, in order: the frames as they went on the wire.
    std::vector<int> SentBytes() const {
        std::vector<int> bytes;
        for (const Call &call : calls)
            if (call.operation == "SENDBYTE")
                bytes.push_back(static_cast<int>(call.argument));
        return bytes;
    }

    void Clear() { calls.clear(); }

private:
    std::int16_t Log(const char *operation, double argument = 0) {
        calls.push_back({operation, argument});
        return 0;
    }
};

} // namespace portwerk::testing
