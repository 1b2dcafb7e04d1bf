"""``python -m ankle_kinematics.report``: see ``ankle_kinematics.report.cli``."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
