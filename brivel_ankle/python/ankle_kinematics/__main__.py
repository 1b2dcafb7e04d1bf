"""``python -m ankle_kinematics --out DIR``: the workspace report (see ``ankle_kinematics.report``)."""

import sys

from .report.cli import main

if __name__ == "__main__":
    sys.exit(main())
