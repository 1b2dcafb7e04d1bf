"""``python -m ankle_kinematics.urdf``: write a URDF of the ankles (see ``main``)."""

import sys

from . import main

if __name__ == "__main__":
    sys.exit(main())
