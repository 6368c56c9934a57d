// The Python module portwerk: the instrument library for Python scripts and pytest.
#include "instrument/board.h"
#include "instrument/edge_monitor.h"
#include "port_survey/com_report.h"
#include "program_options/json_object.h"

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Python.h>
#include <pythread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;
using namespace portwerk;
using namespace portwerk::instrument;

namespace {

ChipIndex Chip(int chip) {
    if (const auto parsed = ParseChip(std::to_string(chip)))
        return *parsed;
    throw std::invalid_argument("chip is 1 or 2, not " + std::to_string(chip));
}

Group GroupOf(const std::string &name) {
    if (const auto group = ParseGroup(name))
        return *group;
    throw std::invalid_argument("group is \"A\", \"B\", \"C0-3\", \"C4-7\" or \"C\", not \"" + name + "\"");
}

std::optional<ReadMode> ModeOf(const std::optional<std::string> &name) {
    if (!name)
        return std::nullopt;
    if (const auto mode = ParseReadMode(*name))
        return mode;
    throw std::invalid_argument("mode is \"fast\" or \"window\", not \"" + *name + "\"");
}

// Keyword arguments name the groups: A, B, C0_3 (or "C0-3" through **{...}), C4_7, C.
Directions DirectionsOf(const py::kwargs &groups) {
    NamedDirections named;
    for (const auto &[key, value] : groups) {
        std::string name = py::cast<std::string>(key);
        for (char &c : name)
            if (c == '_')
                c = '-';
        if (!py::isinstance<py::str>(value))
            throw py::type_error(name + " is \"in\" or \"out\", not a " +
                                 py::cast<std::string>(value.get_type().attr("__name__")));
        const std::string text = py::cast<std::string>(value);
        const auto direction = ParseDirection(text);
        if (!direction)
            throw std::invalid_argument(name + " is \"in\" or \"out\", not \"" + text + "\"");
        if (!named.Set(GroupOf(name), *direction))
            throw std::invalid_argument(name + " names a group a second time");
    }
    return named.Value();
}

// Python runs its signal handlers in the main thread only, and only when asked while holding the
// GIL: a call waiting there asks every few milliseconds, so Ctrl+C ends it. Its KeyboardInterrupt
// stays set in the thread until the call returns and raises it. Other threads never stop for it,
// and nothing is asked once the interpreter is shutting down.
unsigned long mainThread = 0;

bool SignalRaisedInMainThread() {
    if (PyThread_get_thread_ident() != mainThread || _Py_IsFinalizing())
        return false;
    py::gil_scoped_acquire locked;
    return PyErr_CheckSignals() != 0;
}

Board Open(std::optional<int> com, std::optional<std::string> device, std::optional<long long> settle,
           const std::string &readMode) {
    if (com.has_value() == device.has_value())
        throw std::invalid_argument("name the board's port with com=N or device=PATH, one of them");
    // The system would open the path up to the NUL, which is another path.
    if (device && device->find('\0') != std::string::npos)
        throw std::invalid_argument("a device path holds no NUL byte");
    OpenOptions options;
    if (settle && (*settle < 0 || *settle > kSettleMaxMs))
        throw std::invalid_argument("settle is 0.." + std::to_string(kSettleMaxMs) + " ms, not " +
                                    std::to_string(*settle));
    if (settle)
        options.settleMs = static_cast<int>(*settle);
    options.readMode = *ModeOf(readMode);
    options.interrupted = SignalRaisedInMainThread;
    const Target target = com ? Target::Com(*com) : Target::Device(*device);
    py::gil_scoped_release unlocked;
    return Board::Open(target, options);
}

// Edge(time_us, chip, pin, level), a named tuple made in Python when the module loads.
PyObject *edgeType = nullptr;

py::object EdgeOf(std::int64_t timeUs, ChipIndex chip, Pin pin, bool level) {
    return py::reinterpret_borrow<py::object>(edgeType)(timeUs, static_cast<int>(chip), PinName(pin),
                                                        level ? 1 : 0);
}

// One name or a sequence of names: groups ("B", "C4-7") and pins ("PA3").
std::vector<MonitoredLine> LinesOf(ChipIndex chip, const py::object &lines) {
    std::vector<py::object> items;
    if (py::isinstance<py::str>(lines))
        items.push_back(lines);
    else if (py::isinstance<py::iterable>(lines))
        for (const auto item : lines)
            items.push_back(py::reinterpret_borrow<py::object>(item));
    else
        throw py::type_error("lines is a name or a list of names, not a " +
                             py::cast<std::string>(lines.get_type().attr("__name__")));
    std::vector<MonitoredLine> parsed;
    for (const py::object &item : items) {
        if (!py::isinstance<py::str>(item))
            throw py::type_error("a line is a name such as \"B\" or \"PA3\", not a " +
                                 py::cast<std::string>(item.get_type().attr("__name__")));
        const std::string name = py::cast<std::string>(item);
        const auto line = ParseMonitoredLine(chip, name);
        if (!line)
            throw std::invalid_argument(
                "a line is a group (\"A\", \"B\", \"C0-3\", \"C4-7\", \"C\") or a pin "
                "(\"PA0\"..\"PC7\"), not \"" +
                name + "\"");
        parsed.push_back(*line);
    }
    if (parsed.empty())
        throw std::invalid_argument("name a line to watch: a group such as \"B\" or a pin such as \"PA3\"");
    return parsed;
}

std::optional<std::chrono::microseconds> Seconds(const char *what, std::optional<double> seconds) {
    if (!seconds)
        return std::nullopt;
    if (!(*seconds > 0) || *seconds > 1e9)
        throw std::invalid_argument(std::string(what) + " is a number of seconds above 0, not " +
                                    py::cast<std::string>(py::repr(py::float_(*seconds))));
    return std::chrono::microseconds(static_cast<std::int64_t>(*seconds * 1e6));
}

StopCondition Limits(std::optional<long long> count, std::optional<double> duration,
                     std::optional<double> idleTimeout) {
    StopCondition stop;
    if (count && *count < 1)
        throw std::invalid_argument("count is 1 or more, not " + std::to_string(*count));
    if (count)
        stop.count = *count;
    stop.duration = Seconds("duration", duration);
    stop.idleTimeout = Seconds("idle_timeout", idleTimeout);
    return stop;
}

// Monitor: Board.monitor's iterator. Its sampling runs with the GIL released; Ctrl+C in the main
// thread stops it between two reads (or ends the read under way) with KeyboardInterrupt.
class Monitor {
public:
    Monitor(Board &board, std::vector<MonitoredLine> lines, StopCondition stop)
        : monitor_(board, std::move(lines), Interruptible(std::move(stop))) {}

    py::list Start() {
        std::vector<PinLevel> levels;
        {
            py::gil_scoped_release unlocked;
            levels = monitor_.Start();
        }
        py::list edges;
        for (const PinLevel &pin : levels)
            edges.append(EdgeOf(0, pin.chip, pin.pin, pin.level));
        return edges;
    }

    py::object Next() {
        std::optional<EdgeEvent> edge;
        {
            py::gil_scoped_release unlocked;
            edge = monitor_.Next();
        }
        if (PyErr_Occurred()) // the KeyboardInterrupt that stopped it
            throw py::error_already_set();
        if (!edge)
            throw py::stop_iteration();
        return EdgeOf(edge->timeUs, edge->chip, edge->pin, edge->level);
    }

    const EdgeMonitor &Core() const { return monitor_; }

private:
    static StopCondition Interruptible(StopCondition stop) {
        stop.stop = SignalRaisedInMainThread;
        return stop;
    }
    EdgeMonitor monitor_;
};

// The reason a monitor stopped, or None while it has not.
py::object ReasonOf(StopReason reason) {
    if (reason == StopReason::None)
        return py::none();
    return py::str(std::string(StopReasonName(reason)));
}

// Watch: Board.on_change's background thread, which samples without the GIL and takes it for
// each call of the callback. Stopped by stop(), by the board's close() or context manager, and
// before the interpreter ends (atexit), so that it never calls into a finished interpreter.
class Watch : public std::enable_shared_from_this<Watch> {
public:
    Watch(py::object owner, Board &board, std::vector<MonitoredLine> lines, StopCondition stop,
          py::function callback)
        : owner_(std::move(owner)), callback_(std::move(callback)), board_(board) {
        stop.stop = [this] { return stopping_.load(); };
        monitor_ = std::make_unique<EdgeMonitor>(board, std::move(lines), std::move(stop));
    }
    // The thread holds the watch until it ends, so that the watch outlives a callback that drops
    // the last other reference to it.
    void Begin() {
        thread_ = std::thread([self = shared_from_this()]() mutable {
            self->Run();
            self.reset();
        });
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    ~Watch() {
        if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
            thread_.detach(); // the thread's last reference: it has nothing left to do
        else
            Join();
    }

    const Board *Of() const { return &board_; }

    // Asks the thread to end and waits for it (not when called from the callback, on the thread
    // itself: it ends once the callback returns).
    void Stop() {
        stopping_ = true;
        Join();
    }

    bool Running() const { return running_; }
    py::object Reason() const { return running_ ? py::none() : ReasonOf(monitor_->Reason()); }
    py::object Error() const {
        std::lock_guard<std::mutex> lock(errorLock_);
        return error_.empty() ? py::object(py::none()) : py::object(py::str(error_));
    }

private:
    void Join() {
        if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
            return;
        if (PyGILState_Check()) {
            py::gil_scoped_release unlocked; // the thread may be waiting for the GIL to call back
            thread_.join();
        } else {
            thread_.join();
        }
    }

    void Run() {
        std::string failure;
        try {
            monitor_->Run([this](const EdgeEvent &edge) {
                py::gil_scoped_acquire locked;
                try {
                    callback_(EdgeOf(edge.timeUs, edge.chip, edge.pin, edge.level));
                } catch (py::error_already_set &error) {
                    // As threading reports an exception that ends a thread; the watch ends too.
                    error.discard_as_unraisable(callback_);
                    stopping_ = true;
                }
            });
        } catch (const std::exception &error) { // the board's: PortError, NoReply
            failure = error.what();
        }
        py::gil_scoped_acquire locked;
        if (!failure.empty()) {
            PySys_WriteStderr("portwerk: on_change stopped: %.500s\n", failure.c_str());
            std::lock_guard<std::mutex> lock(errorLock_);
            error_ = failure;
        }
        // Released here, with the GIL, so that the board may go once the watch has ended.
        callback_ = py::function();
        owner_ = py::object();
        running_ = false;
    }

    py::object owner_; // the Python board, kept alive while the thread uses it
    py::function callback_;
    Board &board_;
    std::unique_ptr<EdgeMonitor> monitor_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{true};
    mutable std::mutex errorLock_;
    std::string error_;
    std::thread thread_;
};

// The watches that have not been stopped, for close() and for the interpreter's end.
std::mutex watchesLock;
std::vector<std::shared_ptr<Watch>> watches;

// Stops the watches on board (every watch when board is null) and forgets them.
void StopWatches(const Board *board) {
    std::vector<std::shared_ptr<Watch>> stopping;
    {
        std::lock_guard<std::mutex> lock(watchesLock);
        auto kept = std::partition(watches.begin(), watches.end(), [board](const std::shared_ptr<Watch> &w) {
            return board != nullptr && w->Of() != board;
        });
        stopping.assign(kept, watches.end());
        watches.erase(kept, watches.end());
    }
    for (const auto &watch : stopping)
        watch->Stop();
}

void CloseBoard(Board &board) {
    StopWatches(&board);
    board.Close();
}

// What portwerk-ports --json prints, as Python objects: the same survey, read back by json.
py::object Ports() {
    std::ostringstream json;
    {
        py::gil_scoped_release unlocked; // probes open devices and connect to network ports
        WritePortsJson(json, MachinePortsSources());
    }
    return py::module_::import("json").attr("loads")(json.str());
}

} // namespace

PYBIND11_MODULE(_portwerk, m) {
    // Each docstring starts with its signature in the form that inspect.signature() reads, followed
    // by the line "--": pybind11's own first line would hide it.
    py::options options;
    options.disable_function_signatures();
    m.doc() = R"(Drive the 8255 ports of a PORTWERK board from Python.

The same frames as the buttons of the portwerk window, over the board's serial port at 9600 baud:

    import portwerk
    with portwerk.open(com=1) as board:          # or device="/dev/ttyACM0"
        board.mode(1, A="out")                   # B, C0-3, C4-7 stay "in"
        board.write(1, "A", 0x81)
        assert board.read(1, "B") == 0x81        # fast read; mode="window" for the window's read
        board.bit(1, "PA3", 0)

Chips are 1 and 2; groups "A", "B", "C0-3", "C4-7" and "C" (the whole Port C); pins "PA0".."PC7".
A and B hold 0..255, a half of Port C 0..15. Errors of the board are portwerk.Error, an OSError: a
read that gets no reply raises NoReply (also a TimeoutError), a port that cannot be opened or is
closed PortError. A name or number of the wrong type raises TypeError, one of the right type that
names nothing or is out of range ValueError.

Opening keeps DTR across closes (it clears the port's HUPCL flag), so an Arduino that resets when
DTR rises resets on the first open only, not on every run of a script.)";

    // The errors of the board, as pyserial's users know them: one base that is an OSError, and a
    // missing reply that is also a TimeoutError.
    py::exec(R"(
class Error(OSError):
    """Base of the errors of the board and its port; reason is the kind of failure in one word,
    as portwerk-cli --json names it in "error"."""
    reason = "failed"

class PortError(Error):
    """The port cannot be opened (the message says why), is closed, or went away; reason is one
    word: "missing", "busy", "permission", "not_a_serial_line", "gone", ..."""

class NoReply(Error, TimeoutError):
    """The board did not answer a read in time; the message names the chip and group."""
    reason = "no_reply"
)",
             m.attr("__dict__"));
    // Kept for the translator; the module holds them until the interpreter ends.
    static PyObject *portError = m.attr("PortError").ptr();
    static PyObject *noReply = m.attr("NoReply").ptr();
    mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised)
                std::rethrow_exception(raised);
        } catch (const PortError &error) {
            py::object raised = py::reinterpret_borrow<py::object>(portError)(error.what());
            raised.attr("reason") = program_options::JsonWord(LineFailureName(error.Code()));
            PyErr_SetObject(portError, raised.ptr());
        } catch (const NoReply &error) {
            PyErr_SetString(noReply, error.what());
        } catch (const Interrupted &) {
            if (!PyErr_Occurred()) // what the signal handler raised is already set
                PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });
    m.attr("__version__") = PORTWERK_VERSION;

    // An edge as a named tuple: unpacks, compares and prints as Python users expect.
    py::exec(R"(
import collections
Edge = collections.namedtuple("Edge", "time_us chip pin level")
Edge.__doc__ = """A pin's level: time_us after the monitor's start (0 for the levels at its start), chip 1 or 2,
pin "PA0".."PC7", level 0 or 1."""
del collections
)",
             m.attr("__dict__"));
    edgeType = m.attr("Edge").ptr();
    // Before the interpreter ends, while it can still run a callback to its end.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { StopWatches(nullptr); }));

    py::class_<Monitor>(m, "Monitor", R"(The edges of a board's lines, one at a time; made by Board.monitor().

Iterating samples the lines by fast reads back to back (with the GIL released) and gives each
change of a pin as an Edge; it ends when a limit of Board.monitor() holds, and Ctrl+C ends it with
KeyboardInterrupt.)")
        .def(
            "__iter__", [](Monitor &self) -> Monitor & { return self; },
            py::return_value_policy::reference_internal)
        .def("__next__", &Monitor::Next)
        .def("start", &Monitor::Start, R"(start(self)
--

start() -> list[Edge]

Takes the first sample (time 0) and returns every watched pin at its level then, in the order
named. Iterating calls it first when it was not called.)")
        .def_property_readonly(
            "reason", [](const Monitor &self) { return ReasonOf(self.Core().Reason()); },
            "Why the iteration ended: \"count\", \"duration\", \"idle_timeout\" or \"stopped\"; None before.")
        .def_property_readonly(
            "start_time",
            [](const Monitor &self) {
                return std::chrono::duration<double>(self.Core().StartTime().time_since_epoch()).count();
            },
            "The wall-clock time of the start, in seconds since the epoch as time.time() gives it.")
        .def_property_readonly(
            "sample_period_us", [](const Monitor &self) { return self.Core().SamplePeriodUs(); },
            "The mean time of one round of reads of every watched port, in microseconds.")
        .def_property_readonly(
            "rounds", [](const Monitor &self) { return self.Core().Rounds(); }, "The rounds sampled so far.")
        .def_property_readonly(
            "elapsed_us", [](const Monitor &self) { return self.Core().ElapsedUs(); },
            "Microseconds since the start, now.");

    py::class_<Watch, std::shared_ptr<Watch>>(
        m, "Watch", R"(A background thread that calls back on each edge; made by Board.on_change().

It ends at a limit of on_change(), by stop(), by the board's close() or its with block, when
the callback raises (the exception is reported as an unraisable one), or on a port error (then
error says why).)")
        .def(
            "stop",
            [](const std::shared_ptr<Watch> &watch) {
                {
                    std::lock_guard<std::mutex> lock(watchesLock);
                    std::erase(watches, watch);
                }
                watch->Stop();
            },
            "stop(self)\n--\n\nEnds the watch and waits until its callback has returned.")
        .def_property_readonly("running", &Watch::Running, "Whether the thread still samples.")
        .def_property_readonly(
            "reason", &Watch::Reason,
            "Why it ended: \"count\", \"duration\", \"idle_timeout\" or \"stopped\"; None while "
            "running or after an error.")
        .def_property_readonly("error", &Watch::Error, "What ended it on the board's side, or None.");

    py::class_<Board>(m, "Board", "An open board; made by portwerk.open().")
        .def(
            "monitor",
            [](Board &board, int chip, const py::object &lines, std::optional<long long> count,
               std::optional<double> duration, std::optional<double> idleTimeout) {
                const ChipIndex index = Chip(chip);
                return std::make_unique<Monitor>(board, LinesOf(index, lines),
                                                 Limits(count, duration, idleTimeout));
            },
            py::keep_alive<0, 1>(), py::arg("chip"), py::arg("lines"), py::kw_only(),
            py::arg("count") = py::none(), py::arg("duration") = py::none(),
            py::arg("idle_timeout") = py::none(),
            R"(monitor(self, chip, lines, *, count=None, duration=None, idle_timeout=None)
--

monitor(chip, lines, *, count=None, duration=None, idle_timeout=None) -> Monitor

Watches lines of the chip, groups ("B", "C4-7") and single pins ("PA3"), given as one name or a
list, and gives each change of each pin as it is seen:

    for edge in board.monitor(1, ["B", "PC5"], count=10, idle_timeout=5):
        print(edge.time_us, edge.pin, edge.level)     # Edge(time_us, chip, pin, level)

Sampling is fast reads back to back, so an edge's time is within one sample period (about 12 ms
a port read) after it happened. It ends after count edges, duration seconds since the start, or
idle_timeout seconds without an edge; with none of them, only Ctrl+C or a break ends it. Other
threads may use the board meanwhile: their frames go out between two reads.)")
        .def(
            "on_change",
            [](const py::object &self, int chip, const py::object &lines, const py::function &callback,
               std::optional<long long> count, std::optional<double> duration,
               std::optional<double> idleTimeout) {
                Board &board = self.cast<Board &>();
                const ChipIndex index = Chip(chip);
                auto watch = std::make_shared<Watch>(self, board, LinesOf(index, lines),
                                                     Limits(count, duration, idleTimeout), callback);
                {
                    std::lock_guard<std::mutex> lock(watchesLock);
                    watches.push_back(watch);
                }
                watch->Begin();
                return watch;
            },
            py::arg("chip"), py::arg("lines"), py::arg("callback"), py::kw_only(),
            py::arg("count") = py::none(), py::arg("duration") = py::none(),
            py::arg("idle_timeout") = py::none(),
            R"(on_change(self, chip, lines, callback, *, count=None, duration=None, idle_timeout=None)
--

on_change(chip, lines, callback, *, count=None, duration=None, idle_timeout=None) -> Watch

Watches lines as monitor() does, on a background thread, and calls callback(edge) there for
each change (the levels at the start are not changes). The board's close() and the end of its
with block stop every watch of the board, and so does the end of the interpreter; Watch.stop()
stops one. Keep the callback short: the next sample waits for it.)")
        .def(
            "mode",
            [](Board &board, int chip, const py::kwargs &groups) {
                const ChipIndex index = Chip(chip);
                const Directions dirs = DirectionsOf(groups);
                py::gil_scoped_release unlocked;
                return static_cast<int>(board.Mode(index, dirs));
            },
            py::arg("chip"),
            R"(mode(self, chip, **groups)
--

mode(chip, A="in"|"out", B=..., C0_3=..., C4_7=..., C=...) -> int

Sets the chip's port groups to input or output and returns the control word sent. Groups not
named are inputs. C sets both halves of Port C; "C0-3" and "C4-7" may be given as C0_3 and C4_7.)")
        .def(
            "write",
            [](Board &board, int chip, const std::string &group, int value) {
                const ChipIndex index = Chip(chip);
                const Group g = GroupOf(group);
                py::gil_scoped_release unlocked;
                board.Write(index, g, value);
            },
            py::arg("chip"), py::arg("group"), py::arg("value"),
            R"(write(self, chip, group, value)
--

write(chip, group, value)

Writes a group: "A", "B" and "C" take 0..255, "C0-3" and "C4-7" 0..15. Port C is one register:
a write of one half reads Port C first and keeps the other half as it reads back.)")
        .def(
            "read",
            [](Board &board, int chip, const std::string &group, std::optional<std::string> mode) {
                const ChipIndex index = Chip(chip);
                const Group g = GroupOf(group);
                const auto m = ModeOf(mode);
                py::gil_scoped_release unlocked;
                return board.Read(index, g, m);
            },
            py::arg("chip"), py::arg("group"), py::arg("mode") = py::none(),
            R"(read(self, chip, group, mode=None)
--

read(chip, group, mode=None) -> int

Reads a group: "A", "B" and "C" give 0..255, "C0-3" and "C4-7" 0..15. mode "fast" returns with
the reply, clearing what came before the frame's address byte went out; "window" is the window's
read, which waits until the line has been silent for 300 ms. None: the mode given to open().
Raises NoReply when no reply comes within 300 ms.)")
        .def(
            "read_chip",
            [](Board &board, int chip, std::optional<std::string> mode) {
                const ChipIndex index = Chip(chip);
                const auto m = ModeOf(mode);
                py::gil_scoped_release unlocked;
                return board.ReadChip(index, m);
            },
            py::arg("chip"), py::arg("mode") = py::none(),
            R"(read_chip(self, chip, mode=None)
--

read_chip(chip, mode=None) -> int

Reads ports A, B and C of the chip as one number: A in bits 0..7, B in bits 8..15, C in bits
16..23. No other thread's frame comes between the three reads.)")
        .def(
            "write_masked",
            [](Board &board, int chip, const std::string &group, int value, int mask) {
                const ChipIndex index = Chip(chip);
                const Group g = GroupOf(group);
                py::gil_scoped_release unlocked;
                board.WriteMasked(index, g, value, mask);
            },
            py::arg("chip"), py::arg("group"), py::arg("value"), py::arg("mask"),
            R"(write_masked(self, chip, group, value, mask)
--

write_masked(chip, group, value, mask)

Writes the bits of value that mask selects and keeps the others as the port reads back: one
read and one write, with no other thread's frame between them. value and mask are in the group's
range; a mask of a whole port writes without reading, a mask of 0 sends nothing.)")
        .def(
            "bit",
            [](Board &board, int chip, const std::string &pin, int value) {
                const ChipIndex index = Chip(chip);
                if (value != 0 && value != 1)
                    throw std::invalid_argument("a bit is set with 1 and cleared with 0, not " +
                                                std::to_string(value));
                const auto parsed = ParsePin(pin);
                if (!parsed)
                    throw std::invalid_argument(
                        "pin is \"PA0\"..\"PA7\", \"PB0\"..\"PB7\" or \"PC0\"..\"PC7\", not \"" + pin + "\"");
                py::gil_scoped_release unlocked;
                board.Bit(index, *parsed, value == 1);
            },
            py::arg("chip"), py::arg("pin"), py::arg("value"),
            R"(bit(self, chip, pin, value)
--

bit(chip, pin, value)

Sets (1) or clears (0) one output pin. A Port C pin is set with the chip's bit set/reset word;
a pin of Port A or B by reading the port (an output port reads back what it holds) and writing
it with the one bit changed.)")
        .def("close", &CloseBoard,
             "close(self)\n--\n\nStops the board's on_change watches and closes the port; the board can no "
             "longer be "
             "used.")
        .def_property_readonly("is_open", &Board::IsOpen, "Whether the port is still open.")
        .def_property_readonly(
            "read_mode",
            [](const Board &board) { return std::string(ReadModeName(board.DefaultReadMode())); },
            "The read mode of reads that name none: \"fast\" or \"window\".")
        .def_property_readonly("description", &Board::Description,
                               "Which device was opened, and how it was found.")
        .def(
            "__enter__", [](Board &board) -> Board & { return board; }, py::return_value_policy::reference)
        .def("__exit__", [](Board &board, const py::args &) { CloseBoard(board); });

    m.def("ports", &Ports, R"(ports()
--

ports() -> dict

What portwerk-ports knows, with the keys of its --json report: "port_folder" and
"port_folder_problem" ("" when the folder is fit to use); "system_ports", each with "device",
"by_id", "usb_id" and "arduino"; "com", COM1..COM12 each with "name", "where", "opens" (the
device or network address it opens, or ""), "state" (one word: "free", "busy", "missing",
"permission", "answers", ...) and "verdict" (a sentence for people); "version". A device is opened
and closed once (never read or written) unless a lock names a live holder; a network port is
connected to once, for at most 2 s.)");

    m.def("open", &Open, py::kw_only(), py::arg("com") = py::none(), py::arg("device") = py::none(),
          py::arg("settle") = py::none(), py::arg("read_mode") = "fast",
          R"(open(*, com=None, device=None, settle=None, read_mode='fast')
--

open(*, com=None, device=None, settle=None, read_mode="fast") -> Board

Opens the board by COM number (1..12, found as the portwerk window finds it) or by device path.
settle: milliseconds to wait after opening, 0..60000; None waits until the board answers a read, for at
most 2.5 s, and raises NoReply if it does not. read_mode: "fast" or "window", for reads that name
none. Raises PortError with the reason when the port cannot be opened.

A board may be shared between threads; its calls run one at a time. Ctrl+C ends a waiting call in
the main thread with KeyboardInterrupt and closes the port.)");
}
