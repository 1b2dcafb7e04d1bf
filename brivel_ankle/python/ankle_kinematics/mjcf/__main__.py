"""``python -m ankle_kinematics.mjcf``: write a MuJoCo model of the ankles (see ``main``). A module of
its own, which the package does not import, so that runpy runs it without finding it imported."""

import sys

from . import main

if __name__ == "__main__":
    sys.exit(main())
