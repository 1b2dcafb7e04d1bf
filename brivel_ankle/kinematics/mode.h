// The robot's assembly mode of one geometry within the joint's range, mapped on a grid of joint
// poses, with an index of where its nodes' actuator positions lie: what the exact estimate checks
// every pose against and starts its full search from. Private to the core.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "closure.h"

namespace ankle_kinematics::core {

// The assembly mode of one geometry within a joint range on its grid: nodes on the range's edges
// and at most kModeStep apart inside it. A pose belongs to the mode when it lies in the range,
// passes the local checks (see check in estimate.cpp) and a corner of its grid cell is a node of
// the zero pose's component among the nodes that pass them, or a corner of its cell of a finer
// lattice is a fine node of the mode (see refine in mode.cpp). The index lists, per bucket of kBucket
// rad of actuator space, the nodes whose reach (the actuator positions of the grid cells around the
// node, with margin) covers it, so that every pose of the mode that has some actuator positions
// lies near a node that the bucket of those positions lists.
class Mode {
 public:
  // Actuator positions of solved poses lie within the window less the crank offset.
  static constexpr double kOrigin = -2.0, kBucket = 0.04;
  static constexpr int kBuckets = 84;
  // Nodes farther apart than this (in grid steps) stand for different poses.
  static constexpr int kApart = 6;
  // The least singularity sine at which a node at the edge of what the command path solves is
  // trusted to predict (see slope).
  static constexpr double kEdgeSine = 0.6;

  Mode(const LegGeometry& g, const JointRange& range);

  bool same(const LegGeometry& g, const JointRange& r) const {
#define AK_SAME_FIELD(type, name) &&g.name == geometry.name
    return g.side == geometry.side DALTRANS_LEG_GEOMETRY(AK_SAME_FIELD) && r.pitch[0] == range.pitch[0] &&
           r.pitch[1] == range.pitch[1] && r.roll[0] == range.roll[0] && r.roll[1] == range.roll[1];
#undef AK_SAME_FIELD
  }

  // Whether joint pose q lies in the range (to kRoundTrip: a pose on its edge may close a rounding
  // beyond it) and a corner of its grid cell, or of its cell of the fine lattice, in the mode.
  bool near(const double* q) const {
    if (!(q[0] >= range.pitch[0] - kRoundTrip && q[0] <= range.pitch[1] + kRoundTrip &&
          q[1] >= range.roll[0] - kRoundTrip && q[1] <= range.roll[1] + kRoundTrip))
      return false;
    const int i = std::clamp(static_cast<int>((q[0] - range.pitch[0]) / step[0]), 0, nP - 2);
    const int j = std::clamp(static_cast<int>((q[1] - range.roll[0]) / step[1]), 0, nR - 2);
    return cells[id(i, j)] || (!fine.empty() && nearFine(q));
  }

  // Whether joint pose q, in the range but in a cell none of whose corners is in the mode, is joined
  // to the mode through a channel narrower than the grid: a flood over the poses that the command
  // path solves with a positive sine, from q on a grid through q kRefine times finer than the map's,
  // reaches one that the map has in the mode, within kAround cells of q. Rare (a candidate that
  // passed every other check), so it solves the fine nodes one at a time, as it reaches them.
  static constexpr int kRefine = 8, kAround = 4;
  bool joined(const double* q) const;

  // The bucket of actuator positions qP, or -1 outside the index.
  int bucket(const double* qP) const {
    const double x = (qP[0] - kOrigin) / kBucket, y = (qP[1] - kOrigin) / kBucket;
    if (!(x >= 0 && x < kBuckets && y >= 0 && y < kBuckets)) return -1;
    return static_cast<int>(x) * kBuckets + static_cast<int>(y);
  }
  bool empty(int b) const { return b < 0 || first[b] == first[b + 1]; }

  // Whether q, a pose of the mode with actuator positions qP (in bucket b) and singularity sine
  // `sine`, is the only one there: q lies where the map's slopes are trusted (beside a singular
  // curve the map folds within a cell, and a second pose can lie a step away), the bucket's nodes
  // predict one pose, q is that pose (it lies within kApart steps of their predictions: a pose found
  // beside a suspect is not the one they predict), and every suspect whose reach covers qP lies
  // within kApart steps of q (one that does not cover it has no pose of qP in the cells around it).
  static constexpr double kTrusted = 0.05;  // the least sine between a slope's rows that is trusted
  bool single(int b, const double* qP, const double* q, double sine) const {
    if (b < 0 || apart[b] || !(sine > kTrusted)) return false;
    const std::array<double, 4>& p = predicted[b];
    if (!(q[0] >= p[0] - kApart * step[0] && q[0] <= p[1] + kApart * step[0] && q[1] >= p[2] - kApart * step[1] &&
          q[1] <= p[3] + kApart * step[1]))
      return false;
    for (std::uint32_t k = suspectsFirst[b]; k < suspectsFirst[b + 1]; ++k) {
      const std::uint32_t v = suspects[k];
      const double at[2] = {pitchOf(v), rollOf(v)};
      if (!apartLess(at, q) && covers(v, qP)) return false;
    }
    return true;
  }

  // Whether no pose of the mode can have actuator positions qP (in bucket b), once a search from
  // the nodes near them found none: every node whose reach covers qP predicts (see predict), by a
  // slope it can trust, a pose more than two grid steps from itself or half a step beyond the range,
  // so that none lies in the cells around it. A node that cannot be trusted leaves it open.
  bool none(int b, const double* qP) const {
    for (std::uint32_t k = first[b]; k < first[b + 1]; ++k) {
      const std::uint32_t v = entries[k];
      if (!covers(v, qP)) continue;
      double to[2];
      if (!predict(v, qP, to)) return false;
      const double at[2] = {pitchOf(v) + to[0], rollOf(v) + to[1]};
      const bool far = std::abs(to[0]) > 2 * step[0] || std::abs(to[1]) > 2 * step[1];
      const bool beyond = at[0] < range.pitch[0] - 0.5 * step[0] || at[0] > range.pitch[1] + 0.5 * step[0] ||
                          at[1] < range.roll[0] - 0.5 * step[1] || at[1] > range.roll[1] + 0.5 * step[1];
      if (!(far || beyond)) return false;
    }
    return true;
  }

  // Calls start(pitch, roll, end) with the joint poses of the nodes of bucket b whose reach covers
  // qP, those whose actuator positions lie nearest qP first, but not within kApart steps of the
  // poses in skip (n of them) or of a node tried before whose start ended within kApart steps of
  // it (end: the pose of the mode it closed on, the node where it did not close, NaN where it
  // closed on a pose not the mode's), and at most `most` times. A start that closed far from its
  // node, or on a pose that is not the mode's (beside a singular curve Newton can cross to the pose
  // beyond it, or run along it to another one), says nothing of a pose near the node, so the nodes
  // around it are tried too.
  template <typename Start>
  void nodesNear(int b, const double* qP, const double (*skip)[2], int n, int most, Start start) const {
    constexpr int kKept = 64;
    std::pair<double, std::uint32_t> near[kKept];
    int kept = 0;
    for (std::uint32_t k = first[b]; k < first[b + 1]; ++k) {
      const std::uint32_t v = entries[k];
      const double d = distance(v, qP);
      if (!(d <= reach[v])) continue;
      if (kept < kKept) {
        near[kept++] = {d, v};
      } else {
        auto* worst = std::max_element(near, near + kKept);
        if (d < worst->first) *worst = {d, v};
      }
    }
    std::sort(near, near + kept);
    double tried[kKept][2];
    int count = 0, settled = 0;
    for (int k = 0; k < kept && count < most; ++k) {
      const double at[2] = {pitchOf(near[k].second), rollOf(near[k].second)};
      bool close = false;
      for (int s = 0; s < n && !close; ++s) close = apartLess(at, skip[s]);
      for (int s = 0; s < settled && !close; ++s) close = apartLess(at, tried[s]);
      if (close) continue;
      ++count;
      double end[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
      start(at[0], at[1], end);
      if (apartLess(at, end)) tried[settled][0] = at[0], tried[settled][1] = at[1], ++settled;
    }
  }

 private:
  std::size_t id(int i, int j) const { return static_cast<std::size_t>(i) * nR + static_cast<std::size_t>(j); }
  bool onGrid(int i, int j) const { return i >= 0 && i < nP && j >= 0 && j < nR; }
  // A node's pitch and roll.
  double pitchOf(std::size_t v) const { return poses[2 * v]; }
  double rollOf(std::size_t v) const { return poses[2 * v + 1]; }
  // How far node v's actuator positions lie from qP, and whether its reach covers qP.
  double distance(std::uint32_t v, const double* qP) const {
    return std::max(std::abs(image[2 * v] - qP[0]), std::abs(image[2 * v + 1] - qP[1]));
  }
  bool covers(std::uint32_t v, const double* qP) const { return distance(v, qP) <= reach[v]; }
  bool apartLess(const double* a, const double* b) const {
    return std::abs(a[0] - b[0]) <= kApart * step[0] && std::abs(a[1] - b[1]) <= kApart * step[1];
  }
  std::array<double, 4> slope(int i, int j) const;
  // The step from node v to the pose whose actuator positions are qP, by the inverse of the node's
  // slope (see inverse); false where that is not to be trusted.
  bool predict(std::size_t v, const double* qP, double* to) const {
    const std::array<double, 4>& A = inverses[v];
    if (std::isnan(A[0])) return false;
    const double e0 = qP[0] - image[2 * v], e1 = qP[1] - image[2 * v + 1];
    to[0] = A[0] * e0 + A[1] * e1, to[1] = A[2] * e0 + A[3] * e1;
    return true;
  }
  void index(const std::vector<std::uint8_t>& member, const std::vector<float>& fineReach);
  bool refine(std::vector<std::uint8_t>& member, const std::vector<std::uint8_t>& positive,
              const std::vector<std::int32_t>& status, std::vector<std::uint32_t>& stack,
              std::vector<float>& fineReach);
  std::uint64_t key(int A, int B) const {
    return static_cast<std::uint64_t>(A) * fineRolls + static_cast<std::uint64_t>(B);
  }
  // Whether a corner of q's cell of the fine lattice (see refine) is a fine node of the mode.
  bool nearFine(const double* q) const {
    const double h[2] = {step[0] / kRefine, step[1] / kRefine};
    const int A = std::clamp(static_cast<int>((q[0] - range.pitch[0]) / h[0]), 0, (nP - 1) * kRefine - 1);
    const int B = std::clamp(static_cast<int>((q[1] - range.roll[0]) / h[1]), 0, (nR - 1) * kRefine - 1);
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b)
        if (std::binary_search(fine.begin(), fine.end(), key(A + a, B + b))) return true;
    return false;
  }

  LegGeometry geometry;
  JointRange range;
  int nP, nR;      // nodes along pitch and roll, the first and last on the range's edges
  double step[2];  // between nodes along pitch and roll
  std::vector<std::uint8_t> cells, apart;  // per grid cell (by its lowest corner): near the mode; per bucket
  // Per bucket, the box (lo and hi of pitch and roll) of the poses its trusted nodes predict for
  // it; unbounded where none does.
  std::vector<std::array<double, 4>> predicted;
  std::vector<std::uint32_t> suspectsFirst, suspects;  // per bucket, as first and entries
  std::vector<double> poses;  // joint poses of every node
  std::vector<double> image;  // actuator positions of every node, NaN where it does not solve
  std::vector<std::array<double, 4>> inverses;  // of the mode's nodes' slopes (see inverse in mode.cpp)
  std::vector<float> reach;
  std::vector<std::uint64_t> fine;  // the fine nodes of the mode beyond the cells near it, sorted keys
  int fineRolls = 0;                // fine nodes along roll
  std::vector<std::uint32_t> first, entries;
};

// The mode of a geometry within a range, mapped once and kept for the last few asked for.
std::shared_ptr<const Mode> modeOf(const LegGeometry& g, const JointRange& range);

}  // namespace ankle_kinematics::core
