"""An independent closed-chain model of one ankle, for checking what ankle_kinematics calls the
robot's pose. Each crank turns about its pivot; its rod runs from the crank's end (a universal
joint) to the foot point (a ball) with a fixed length; a pose is a (joint pitch, roll) of the foot
that closes both rods at given crank angles. Nothing here uses the module's formulas: crank angles
come from the circle-sphere intersection by atan2 and acos, gradients from central differences,
the poses of given cranks from a scan of pitch with the roll eliminated, and the assembly mode from
a flood fill of the model's own grid, over the torus or within a joint range."""

import math

import numpy as np

PITCH_OFFSET, CRANK_OFFSET, WINDOW = 0.10663, 0.3401, 1.570796327
FOOT = (-31.57, 29.81625, 15.12)  # foot points at (x, +-y, z) in the foot frame, whatever the lengths
DEFAULT = {"BC": 35.0, "OA1": 290.0, "OA2": 220.0, "C1P1": 290.0, "C2P2": 220.0, "AB": 29.81625}


class Ankle:
    def __init__(self, leg, lengths=DEFAULT, mode_step=0.02, joint_range=None):
        self.g = dict(lengths)
        # On the left ankle limb 1 sits at -y, limb 2 at +y; the right ankle is the mirror image.
        self.y = {1: -1.0, 2: 1.0} if leg == "left" else {1: 1.0, 2: -1.0}
        self.branch = {1: 0.0, 2: 0.0}
        zero = np.zeros((1, 2))
        for limb in (1, 2):  # the robot's crank branch: the root the zero pose uses (inside the window)
            roots = self._roots(limb, zero)
            inside = np.abs(roots[:, 0]) <= WINDOW
            assert inside.sum() == 1, "the zero pose has one crank root in the window"
            self.branch[limb] = 1.0 if inside[0] else -1.0
        self.sign = 1.0
        self.sign = 1.0 / np.sign(self.sine(zero)[0])
        self.range = None if joint_range is None else np.asarray(joint_range, dtype=float)
        self._map(mode_step) if self.range is None else self._map_range(mode_step)

    # ---- one pose ----

    def foot(self, limb, q):
        pitch, roll = q[:, 0] - PITCH_OFFSET, q[:, 1]
        x, y, z = FOOT[0], self.y[limb] * FOOT[1], FOOT[2]
        y1, z1 = np.cos(roll) * y - np.sin(roll) * z, np.sin(roll) * y + np.cos(roll) * z
        return np.stack([np.cos(pitch) * x + np.sin(pitch) * z1, y1, -np.sin(pitch) * x + np.cos(pitch) * z1], axis=1)

    def crank_end(self, limb, a):
        a = np.asarray(a, dtype=float)
        return np.stack([-self.g["BC"] * np.cos(a), np.full_like(a, self.y[limb] * self.g["AB"]),
                         self.g[f"OA{limb}"] + self.g["BC"] * np.sin(a)], axis=-1)

    def _roots(self, limb, q):
        """Both crank angles that close the rod (phi + s, phi - s), NaN where it cannot reach."""
        Q = self.foot(limb, q)
        dx, dy, dz = Q[:, 0], Q[:, 1] - self.y[limb] * self.g["AB"], Q[:, 2] - self.g[f"OA{limb}"]
        rhs = self.g[f"C{limb}P{limb}"] ** 2 - (dx ** 2 + dy ** 2 + dz ** 2) - self.g["BC"] ** 2
        with np.errstate(invalid="ignore"):
            spread = np.arccos(rhs / (2 * self.g["BC"] * np.hypot(dx, dz)))
        phi = np.arctan2(-dz, dx)
        return np.stack([np.angle(np.exp(1j * (phi + spread))), np.angle(np.exp(1j * (phi - spread)))])

    def cranks(self, q):
        """The robot's crank angles (N, 2) of joint poses: each limb on its branch, NaN outside the window."""
        out = []
        for limb in (1, 2):
            r = self._roots(limb, q)[0 if self.branch[limb] > 0 else 1]
            out.append(np.where(np.abs(r) <= WINDOW, r, np.nan))
        return np.stack(out, axis=1)

    def residuals(self, q, a):
        return np.stack([np.sum((self.foot(limb, q) - self.crank_end(limb, a[:, limb - 1])) ** 2, axis=1)
                         - self.g[f"C{limb}P{limb}"] ** 2 for limb in (1, 2)], axis=1)

    def sine(self, q, a=None, h=1e-6):
        """Signed sine of the angle between the two closure equations' gradients in (pitch, roll), at
        fixed cranks, by central differences; positive at the zero pose."""
        a = self.cranks(q) if a is None else a
        G = np.stack([(self.residuals(q + d, a) - self.residuals(q - d, a)) / (2 * h)
                      for d in (np.array([h, 0.0]), np.array([0.0, h]))], axis=2)
        det = np.linalg.det(G)
        return self.sign * det / (np.linalg.norm(G[:, 0], axis=1) * np.linalg.norm(G[:, 1], axis=1))

    # ---- the assembly mode ----

    def _map(self, step):
        n = int(round(2 * math.pi / step))
        self.nodes = -math.pi + np.arange(n) * (2 * math.pi / n)
        P, R = np.meshgrid(self.nodes, self.nodes, indexing="ij")
        q = np.stack([P.ravel(), R.ravel()], axis=1)
        a = self.cranks(q)
        ok = np.all(np.isfinite(a), axis=1)
        positive = np.zeros(len(q), bool)
        positive[ok] = self.sine(q[ok], a[ok]) > 0
        # Flood fill on the torus: every node of the zero pose's component takes its mark, spreading
        # one neighbour a round (np.roll wraps at the edges, as the angles do).
        positive = positive.reshape(n, n)
        mode = np.zeros((n, n), bool)
        mode[n // 2, n // 2] = positive[n // 2, n // 2]
        assert mode.any(), "the zero pose is in the mode"
        while True:
            grown = mode | np.roll(mode, 1, 0) | np.roll(mode, -1, 0) | np.roll(mode, 1, 1) | np.roll(mode, -1, 1)
            grown &= positive
            if (grown == mode).all():
                break
            mode = grown
        self.mode = mode

    def _map_range(self, step):
        """The mode within the joint range: the same flood fill on a grid whose edges are the range's,
        where nothing wraps and no path leaves the range."""
        self.axes = [np.linspace(lo, hi, int(math.ceil((hi - lo) / step)) + 1) for lo, hi in self.range]
        P, R = np.meshgrid(*self.axes, indexing="ij")
        q = np.stack([P.ravel(), R.ravel()], axis=1)
        a = self.cranks(q)
        ok = np.all(np.isfinite(a), axis=1)
        positive = np.zeros(len(q), bool)
        positive[ok] = self.sine(q[ok], a[ok]) > 0
        positive = positive.reshape(P.shape)
        mode = np.zeros(P.shape, bool)
        seed = tuple(int(np.argmin(np.abs(axis))) for axis in self.axes)
        mode[seed] = positive[seed]
        assert mode.any(), "the zero pose is in the mode"
        while True:
            grown = mode.copy()
            grown[1:] |= mode[:-1]
            grown[:-1] |= mode[1:]
            grown[:, 1:] |= mode[:, :-1]
            grown[:, :-1] |= mode[:, 1:]
            grown &= positive
            if (grown == mode).all():
                break
            mode = grown
        self.mode = mode

    def in_range(self, q, slack=1e-12):
        """Whether poses lie in the joint range, to a slack for a pose on its edge found by rounding."""
        if self.range is None:
            return np.ones(len(q), bool)
        lo, hi = self.range[:, 0] - slack, self.range[:, 1] + slack
        return np.all((q >= lo) & (q <= hi), axis=1)

    def in_mode(self, q):
        """Whether a corner of each pose's grid cell lies in the mode's component (and the pose in the
        range, where there is one)."""
        if self.range is not None:
            inside = self.in_range(q)
            ij = []
            for k, axis in enumerate(self.axes):
                x = np.clip(np.where(inside, q[:, k], axis[0]), axis[0], axis[-1])
                ij.append(np.minimum(np.searchsorted(axis, x, side="right") - 1, len(axis) - 2))
            i, j = ij
            m = self.mode
            return inside & (m[i, j] | m[i + 1, j] | m[i, j + 1] | m[i + 1, j + 1])
        n, step = len(self.nodes), 2 * math.pi / len(self.nodes)
        i = np.floor((np.angle(np.exp(1j * q[:, 0])) + math.pi) / step).astype(int) % n
        j = np.floor((np.angle(np.exp(1j * q[:, 1])) + math.pi) / step).astype(int) % n
        return (self.mode[i, j] | self.mode[(i + 1) % n, j] | self.mode[i, (j + 1) % n]
                | self.mode[(i + 1) % n, (j + 1) % n])

    def robot(self, q, qP, tol=1e-9):
        """Whether joint poses q are the robot's poses of actuator positions qP."""
        a = self.cranks(q)
        back = np.all(np.abs(a - CRANK_OFFSET - qP) <= tol, axis=1)
        with np.errstate(invalid="ignore"):
            return back & (self.sine(q) > 0) & self.in_mode(q)

    # ---- every pose of given cranks ----

    def closures(self, qP, samples=40000):
        """Every joint pose in [-pi, pi)^2 that closes both rods at actuator positions qP (2,). With
        the mechanism pitch fixed, each rod's equation (R P) . C = k is linear in (cos roll,
        sin roll), and with the roll fixed, linear in (cos pitch, sin pitch): two scans, each of the
        angle whose (cos, sin) the two rods give a unit length, joined, so that two poses close in
        one angle are told apart by the other."""
        a = np.asarray(qP, dtype=float) + CRANK_OFFSET
        ends = [self.crank_end(limb, a[limb - 1]) for limb in (1, 2)]
        feet = [np.array([FOOT[0], self.y[limb] * FOOT[1], FOOT[2]]) for limb in (1, 2)]
        ks = [(P @ P + C @ C - self.g[f"C{limb}P{limb}"] ** 2) / 2 for limb, P, C in zip((1, 2), feet, ends)]

        def rows_pitch(t):  # t: mechanism pitch; unknowns cos, sin of the roll
            out = []
            for P, C, k in zip(feet, ends, ks):
                w, u = np.sin(t) * C[0] + np.cos(t) * C[2], np.cos(t) * C[0] - np.sin(t) * C[2]
                out.append((P[1] * C[1] + P[2] * w, P[1] * w - P[2] * C[1], k - P[0] * u))
            return out

        def rows_roll(t):  # t: roll; unknowns cos, sin of the mechanism pitch
            out = []
            for P, C, k in zip(feet, ends, ks):
                vx, vy, vz = P[0], np.cos(t) * P[1] - np.sin(t) * P[2], np.sin(t) * P[1] + np.cos(t) * P[2]
                out.append((vx * C[0] + vz * C[2], vz * C[0] - vx * C[2], k - vy * C[1]))
            return out

        def scan(rows):
            def trig(t):
                (a1, b1, k1), (a2, b2, k2) = rows(t)
                d = a1 * b2 - a2 * b1
                return (k1 * b2 - k2 * b1) / d, (a1 * k2 - a2 * k1) / d

            def gap(t):
                c, s = trig(t)
                return c * c + s * s - 1

            t = np.linspace(-math.pi, math.pi, samples + 1)
            f = gap(t)
            k = np.nonzero(np.sign(f[:-1]) * np.sign(f[1:]) <= 0)[0]
            lo, hi, f_lo = t[k], t[k + 1], f[k]
            for _ in range(60):  # bisection of every bracket at once, to adjacent doubles
                mid = 0.5 * (lo + hi)
                f_mid = gap(mid)
                left = np.sign(f_mid) == np.sign(f_lo)
                lo, f_lo = np.where(left, mid, lo), np.where(left, f_mid, f_lo)
                hi = np.where(left, hi, mid)
            root = np.where(f[k] == 0, t[k], 0.5 * (lo + hi))
            c, s = trig(root)
            return root, np.arctan2(s, c)

        pitch, roll = scan(rows_pitch)
        other_roll, other_pitch = scan(rows_roll)
        poses = np.concatenate([np.stack([pitch, roll], axis=1), np.stack([other_pitch, other_roll], axis=1)])
        poses[:, 0] = np.remainder(poses[:, 0] + PITCH_OFFSET + math.pi, 2 * math.pi) - math.pi
        unique = []
        for p in poses:
            if all(np.max(np.abs(np.angle(np.exp(1j * (p - u))))) > 1e-9 for u in unique):
                unique.append(p)
        return np.array(unique).reshape(-1, 2)

    def robot_poses(self, qP):
        """The robot's poses among the closures of qP."""
        q = self.closures(qP)
        return q[self.robot(q, np.asarray(qP, dtype=float))] if len(q) else q
