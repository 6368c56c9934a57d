# The package around the compiled module: a package, so that py.typed tells type checkers that
# the stub beside this file is the module's own, and so that the pytest plugin installs with it.
from portwerk._portwerk import (Board, Edge, Error, Monitor, NoReply, PortError, Watch, __doc__, __version__, open,
                                ports)

__all__ = ["Board", "Edge", "Error", "Monitor", "NoReply", "PortError", "Watch", "open", "ports"]

# Tracebacks, help() and pickling name the package, not its compiled part.
for _public in (Board, Edge, Error, Monitor, NoReply, PortError, Watch, open, ports):
    _public.__module__ = __name__
del _public
