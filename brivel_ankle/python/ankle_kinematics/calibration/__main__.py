"""``python -m ankle_kinematics.calibration``: see ``ankle_kinematics.calibration.cli``."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
