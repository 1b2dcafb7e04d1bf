"""``python -m ankle_kinematics.design``: see ``ankle_kinematics.design.cli``."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
