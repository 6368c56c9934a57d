"""A value change dump (VCD) read back for a test: its timescale, its 1-bit signals in the order
they are declared and every value in the order of the file. It reads what the programs write and
what the viewers' tools write back (sigrok-cli's VCD output, GTKWave's fst2vcd).

    dump = ValueChangeDump.read(path)
    dump.ps_per_unit                 # 100 for "$timescale 100 ps $end"
    dump.names()                     # ["/CS1", ..., "chip1.PA0", ...]: scopes joined with "."
    dump.records(scoped=False)       # [(time in units, "PA0", "1"), ...], the $dumpvars ones too
    dump.changes()                   # {"chip1.PA0": [(time in ps, "1"), ...]}, repeats dropped
"""
import collections
import re

UNIT_PS = {"fs": 1e-3, "ps": 1, "ns": 1e3, "us": 1e6, "ms": 1e9, "s": 1e12}
VALUES = "01xzXZ"

Signal = collections.namedtuple("Signal", "code scopes reference")


class ValueChangeDump:
    def __init__(self, text):
        tokens = text.split()
        self.ps_per_unit = None
        self.signals = []  # in declaration order
        self.values = []  # (time in units, code, value) in file order
        i = self._read_header(tokens)
        codes = {signal.code for signal in self.signals}
        time = 0
        while i < len(tokens):
            token = tokens[i]
            i += 1
            if token == "$comment":
                i = tokens.index("$end", i) + 1
            elif token.startswith("#"):
                time = int(token[1:])
            elif token.startswith("$"):
                continue  # $dumpvars, $dumpall, $dumpon, $dumpoff and their $end
            else:
                assert token[0] in VALUES and token[1:] in codes, f"not a 1-bit value: {token!r} at #{time}"
                self.values.append((time, token[1:], token[0].lower()))

    @classmethod
    def read(cls, path):
        with open(path) as file:
            return cls(file.read())

    def _read_header(self, tokens):
        """Reads the declarations; returns where the values begin."""
        scopes = []
        # sigrok-cli puts a line of its own ("META samplerate: ...") ahead of a file on its output.
        i = next((i for i, token in enumerate(tokens) if token.startswith("$")), len(tokens))
        while True:
            assert i < len(tokens), "no $enddefinitions"
            keyword = tokens[i]
            assert keyword.startswith("$"), f"not a declaration: {keyword!r}"
            end = tokens.index("$end", i + 1)
            arguments = tokens[i + 1:end]
            if keyword == "$enddefinitions":
                assert self.ps_per_unit is not None, "no $timescale"
                return end + 1
            if keyword == "$scope":
                scopes.append(arguments[1])
            elif keyword == "$upscope":
                scopes.pop()
            elif keyword == "$timescale":
                number, unit = re.fullmatch(r"(\d+)([a-z]+)", "".join(arguments)).groups()
                self.ps_per_unit = int(number) * UNIT_PS[unit]
            elif keyword == "$var":
                _, width, code, reference = arguments[:4]
                assert width == "1", f"{reference} is {width} bits wide"
                self.signals.append(Signal(code, tuple(scopes), reference))
            i = end + 1

    def names(self, scoped=True):
        """Each signal's name in declaration order: with its scopes ("chip1.PA0") or the bare
        reference ("PA0")."""
        return [".".join(signal.scopes + (signal.reference,)) if scoped else signal.reference
                for signal in self.signals]

    def records(self, scoped=True):
        """(time in units, name, value) for each value in the file."""
        name_of = dict(zip((signal.code for signal in self.signals), self.names(scoped)))
        return [(time, name_of[code], value) for time, code, value in self.values]

    def changes(self, names=None):
        """Each signal's changes, (time in ps, value), without values that repeat the one before;
        names: the names to give the signals, in declaration order (default: names())."""
        names = names or self.names()
        assert len(names) == len(self.signals), names
        name_of = dict(zip((signal.code for signal in self.signals), names))
        changes = {name: [] for name in names}
        for time, code, value in self.values:
            seen = changes[name_of[code]]
            if not seen or seen[-1][1] != value:
                seen.append((time * self.ps_per_unit, value))
        return changes
