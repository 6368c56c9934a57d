// The Python module portwerk: the instrument library for Python scripts and pytest.
#include "instrument/board.h"
#include "port_survey/com_report.h"

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Python.h>
#include <pythread.h>

#include <optional>
#include <sstream>
#include <string>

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
    """Base of the errors of the board and its port."""

class PortError(Error):
    """The port cannot be opened (the message says why), or is closed."""

class NoReply(Error, TimeoutError):
    """The board did not answer a read in time; the message names the chip and group."""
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
            PyErr_SetString(portError, error.what());
        } catch (const NoReply &error) {
            PyErr_SetString(noReply, error.what());
        } catch (const Interrupted &) {
            if (!PyErr_Occurred()) // what the signal handler raised is already set
                PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });
    m.attr("__version__") = PORTWERK_VERSION;

    py::class_<Board>(m, "Board", "An open board; made by portwerk.open().")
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
        .def("close", &Board::Close, "close(self)\n--\n\nCloses the port; the board can no longer be used.")
        .def_property_readonly("is_open", &Board::IsOpen, "Whether the port is still open.")
        .def_property_readonly(
            "read_mode",
            [](const Board &board) { return std::string(ReadModeName(board.DefaultReadMode())); },
            "The read mode of reads that name none: \"fast\" or \"window\".")
        .def_property_readonly("description", &Board::Description,
                               "Which device was opened, and how it was found.")
        .def(
            "__enter__", [](Board &board) -> Board & { return board; }, py::return_value_policy::reference)
        .def("__exit__", [](Board &board, const py::args &) { board.Close(); });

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
