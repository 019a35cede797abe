"""A stand-in for valgrind on PATH, for the report's runs under it: it leaves a file in TMPDIR
as valgrind's gdbserver leaves its FIFOs, removes it when asked to end (SIGTERM), and with
FAKE_VALGRIND_FAILS set fails at once for a one-Update run, while the others wait.
"""

import os

Script = r"""#!/bin/sh
case " $* " in
  *" --repeat 1 "*)
    if [ -n "${FAKE_VALGRIND_FAILS:-}" ]; then echo "fake valgrind: refused" >&2; exit 1; fi ;;
esac
mark="${TMPDIR:-/tmp}/vgdb-pipe-fake-$$"
trap 'rm -f "$mark"; exit 143' TERM
: > "$mark"
while :; do sleep 0.05; done
"""

# What each fake leaves while it runs, by its process id.
MarkPrefix = "vgdb-pipe-fake-"


def Install(folder):
    """A folder holding the fake as `valgrind`, to put first on PATH."""
    bin = os.path.join(folder, "fake-valgrind-bin")
    os.makedirs(bin, exist_ok=True)
    path = os.path.join(bin, "valgrind")
    with open(path, "w") as f:
        f.write(Script)
    os.chmod(path, 0o755)
    return bin
