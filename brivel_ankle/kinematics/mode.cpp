// The map of the robot's assembly mode within a joint range, and the cache of the maps.
#include "mode.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace ankle_kinematics {

bool validRange(const JointRange& r) {
  const auto edges = [](const double* e) {
    return std::isfinite(e[0]) && std::isfinite(e[1]) && e[0] <= 0 && 0 <= e[1] && e[0] < e[1] && e[0] >= -core::kPi &&
           e[1] <= core::kPi;
  };
  return edges(r.pitch) && edges(r.roll);
}

namespace core {

Mode::Mode(const LegGeometry& g, const JointRange& r) : geometry(g), range(r) {
  // Nodes on the range's edges, at most kModeStep apart.
  for (int c = 0; c < 2; ++c) {
    const double* edges = c ? range.roll : range.pitch;
    const int n = std::max(2, static_cast<int>(std::ceil((edges[1] - edges[0]) / kModeStep)) + 1);
    (c ? nR : nP) = n;
    step[c] = (edges[1] - edges[0]) / (n - 1);
  }
  const std::size_t nodes = static_cast<std::size_t>(nP) * nR;
  // The last node lies on the range's edge, not a rounding beyond it.
  poses.resize(2 * nodes);
  std::vector<double>& q = poses;
  std::vector<std::int32_t> status(nodes);
  image.assign(2 * nodes, kNaN);
  for (int i = 0; i < nP; ++i)
    for (int j = 0; j < nR; ++j) {
      q[2 * id(i, j)] = std::min(range.pitch[1], range.pitch[0] + i * step[0]);
      q[2 * id(i, j) + 1] = std::min(range.roll[1], range.roll[0] + j * step[1]);
    }
  actuatorPositions(g, q.data(), nodes, image.data(), status.data());
  // The sine as sineAt takes it, with the cosines and sines of each row's pitch and each column's
  // roll taken once.
  std::vector<double> pitchTrig(2 * nP), rollTrig(2 * nR);
  for (int i = 0; i < nP; ++i) {
    const double pitch = mechanismPitch(q[2 * id(i, 0)]);
    pitchTrig[2 * i] = std::cos(pitch), pitchTrig[2 * i + 1] = std::sin(pitch);
  }
  for (int j = 0; j < nR; ++j) {
    const double roll = q[2 * id(0, j) + 1];
    rollTrig[2 * j] = std::cos(roll), rollTrig[2 * j + 1] = std::sin(roll);
  }
  std::vector<std::uint8_t> positive(nodes, 0);
  for (int i = 0; i < nP; ++i)
    for (int j = 0; j < nR; ++j) {
      const std::size_t k = id(i, j);
      if (status[k] != kSolved) continue;
      double F[2], G[2][2];
      Loops(g, crankAngle(image[2 * k]), crankAngle(image[2 * k + 1]))
          .eval(rollTrig[2 * j], rollTrig[2 * j + 1], pitchTrig[2 * i], pitchTrig[2 * i + 1], F, G);
      positive[k] = signedSine(g, G) > 0;
    }
  // The component of the node nearest the zero pose within the range, nodes diagonal to each other
  // connected too, so that a channel narrower than the grid does not cut off the part of the mode
  // beyond it. No path leaves the range: a pose beyond it is not the robot's, nor one reached only
  // through such poses.
  std::vector<std::uint8_t> member(nodes, 0);
  std::vector<std::uint32_t> stack;
  const auto grow = [&] {
    while (!stack.empty()) {
      const int i = static_cast<int>(stack.back() / nR), j = static_cast<int>(stack.back() % nR);
      stack.pop_back();
      for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj) {
          if (!onGrid(i + di, j + dj)) continue;
          const std::size_t k = id(i + di, j + dj);
          if (positive[k] && !member[k]) member[k] = 1, stack.push_back(static_cast<std::uint32_t>(k));
        }
    }
  };
  const int i0 = static_cast<int>(std::lround(-range.pitch[0] / step[0]));
  const int j0 = static_cast<int>(std::lround(-range.roll[0] / step[1]));
  if (onGrid(i0, j0) && positive[id(i0, j0)])
    member[id(i0, j0)] = 1, stack.push_back(static_cast<std::uint32_t>(id(i0, j0)));
  grow();
  // A cell (by its lowest corner) is near the mode where one of its corners is a member. Where the
  // fine flood (see refine) reaches a node of the grid that the mode does not have yet, through a
  // channel the grid misses, that node's component joins the mode and the flood runs again.
  std::vector<float> fineReach;
  for (;;) {
    cells.assign(nodes, 0);
    for (int i = 0; i + 1 < nP; ++i)
      for (int j = 0; j + 1 < nR; ++j)
        cells[id(i, j)] = member[id(i, j)] | member[id(i + 1, j)] | member[id(i, j + 1)] | member[id(i + 1, j + 1)];
    if (!refine(member, positive, status, stack, fineReach)) break;
    grow();
  }
  index(member, fineReach);
}

// The mode beyond the cells near it, where the grid misses it: a channel or pocket narrower than
// the grid's step that no node samples (the tip of a wedge between a limb's reach edge and
// another's, which the command path solves over 0.01 rad). A flood over positive nodes of a lattice
// kRefine times finer than the grid (its nodes on the grid's lines, every kRefine-th one a node of
// the grid), started from the fine nodes on each side between a cell near the mode and one that is
// not (where its ends fail different checks), and kept to the cells that are not. The fine nodes
// it reaches join the mode (appended to the nodes, with their actuator positions and reach, for the
// index; sorted keys for near); a node of the grid it reaches that is not a member is pushed onto
// stack, and true returned, so that its component joins and the flood runs again.
bool Mode::refine(std::vector<std::uint8_t>& member, const std::vector<std::uint8_t>& positive,
                  const std::vector<std::int32_t>& status, std::vector<std::uint32_t>& stack,
                  std::vector<float>& fineReach) {
  const std::size_t nodes = static_cast<std::size_t>(nP) * nR;
  poses.resize(2 * nodes), image.resize(2 * nodes), member.resize(nodes);
  fine.clear(), fineReach.clear();
  fineRolls = (nR - 1) * kRefine + 1;
  const int finePitches = (nP - 1) * kRefine + 1;
  const double h[2] = {step[0] / kRefine, step[1] / kRefine};
  struct Node {
    double q[2], qP[2];
    bool positive, flooded;
  };
  std::unordered_map<std::uint64_t, Node> seen;
  const auto node = [&](int A, int B) -> Node& {
    const auto [it, added] = seen.try_emplace(key(A, B));
    Node& f = it->second;
    if (!added) return f;
    const int i = A / kRefine, a = A % kRefine, j = B / kRefine, b = B % kRefine;
    f.flooded = false;
    if (a == 0 && b == 0) {
      const std::size_t k = id(i, j);
      f.q[0] = poses[2 * k], f.q[1] = poses[2 * k + 1], f.qP[0] = image[2 * k], f.qP[1] = image[2 * k + 1];
      f.positive = positive[k];
      return f;
    }
    f.q[0] = std::min(range.pitch[1], range.pitch[0] + i * step[0] + a * h[0]);
    f.q[1] = std::min(range.roll[1], range.roll[0] + j * step[1] + b * h[1]);
    std::int32_t solved;
    actuatorPosition(geometry, f.q, f.qP, &solved);
    f.positive = solved == kSolved && sineAt(geometry, f.q, crankAngle(f.qP[0]), crankAngle(f.qP[1])) > 0;
    return f;
  };
  // Whether fine node (A, B) lies on a cell that is not near the mode.
  const auto open = [&](int A, int B) {
    const int i1 = std::min(A / kRefine, nP - 2), i0 = A % kRefine == 0 ? std::max(0, A / kRefine - 1) : i1;
    const int j1 = std::min(B / kRefine, nR - 2), j0 = B % kRefine == 0 ? std::max(0, B / kRefine - 1) : j1;
    for (int i = i0; i <= i1; ++i)
      for (int j = j0; j <= j1; ++j)
        if (!cells[id(i, j)]) return true;
    return false;
  };
  std::vector<std::pair<int, int>> flood;
  const auto seed = [&](int A, int B) {
    Node& f = node(A, B);
    if (f.positive && !f.flooded) f.flooded = true, flood.emplace_back(A, B);
  };
  // Both ends of such a side lie outside the mode (a corner of a cell near it that passed the checks
  // would be a member). A side whose ends fail the same check (say both beyond a singular curve)
  // holds a channel only where that check's edge crosses it twice within a step; one whose ends fail
  // different checks lies where the mode's edge passes from one to the other, as at the tip of a
  // wedge between two of them: only those are sampled.
  const auto why = [&](int i, int j) {
    const std::size_t k = id(i, j);
    return status[k] != kSolved ? status[k] : positive[k] ? -1 : -2;
  };
  const auto side = [&](int i0, int j0, int i1, int j1) {
    if (why(i0, j0) == why(i1, j1)) return;
    for (int a = 1; a < kRefine; ++a)
      seed(i0 * kRefine + (i1 - i0) * a, j0 * kRefine + (j1 - j0) * a);
  };
  for (int i = 0; i + 1 < nP; ++i)
    for (int j = 0; j + 1 < nR; ++j) {
      if (!cells[id(i, j)]) continue;
      if (i > 0 && !cells[id(i - 1, j)]) side(i, j, i, j + 1);
      if (i + 2 < nP && !cells[id(i + 1, j)]) side(i + 1, j, i + 1, j + 1);
      if (j > 0 && !cells[id(i, j - 1)]) side(i, j, i + 1, j);
      if (j + 2 < nR && !cells[id(i, j + 1)]) side(i, j + 1, i + 1, j + 1);
    }
  bool joins = false;
  std::vector<std::pair<int, int>> reached;
  while (!flood.empty()) {
    const auto [A, B] = flood.back();
    flood.pop_back();
    if (A % kRefine == 0 && B % kRefine == 0) {
      const std::size_t k = id(A / kRefine, B / kRefine);
      if (!member[k]) joins = true, member[k] = 1, stack.push_back(static_cast<std::uint32_t>(k));
      continue;
    }
    reached.emplace_back(A, B);
    for (int dA = -1; dA <= 1; ++dA)
      for (int dB = -1; dB <= 1; ++dB) {
        const int a = A + dA, b = B + dB;
        if (a < 0 || a >= finePitches || b < 0 || b >= fineRolls || !open(a, b)) continue;
        seed(a, b);
      }
  }
  if (joins) return true;
  // Each fine node's reach, as a node's (see index), from its eight fine neighbours.
  std::sort(reached.begin(), reached.end());
  for (const auto& [A, B] : reached) {
    const Node& f = node(A, B);
    double far = 0;
    for (int dA = -1; dA <= 1; ++dA)
      for (int dB = -1; dB <= 1; ++dB) {
        const int a = A + dA, b = B + dB;
        if (a < 0 || a >= finePitches || b < 0 || b >= fineRolls) continue;
        const Node& u = node(a, b);
        const double d = std::max(std::abs(u.qP[0] - f.qP[0]), std::abs(u.qP[1] - f.qP[1]));
        if (std::isfinite(d)) far = std::max(far, d);
      }
    fineReach.push_back(static_cast<float>(std::min(0.5, 1.5 * (far > 0 ? far : 2 * std::max(h[0], h[1]))) + 1e-6));
    fine.push_back(key(A, B));
    poses.push_back(f.q[0]), poses.push_back(f.q[1]);
    image.push_back(f.qP[0]), image.push_back(f.qP[1]);
    member.push_back(1);
  }
  return false;
}

// The Jacobian of the map at node (i, j) (rows the two actuators, columns pitch and roll), for
// predict: from central differences of the map; on the range's edge, where a neighbour is beyond
// it, the command path's own Jacobian at the node (a pose beyond the range is no concern); where a
// neighbour does not solve (at the edge of what the command path solves) the same, if the node lies
// well away from the singular curves (sine above kEdgeSine; nearer, a fold of the map can hide
// a second pose just beyond the edge). NaN where none holds.
std::array<double, 4> Mode::slope(int i, int j) const {
  std::array<double, 4> J;
  bool edge = false, rangeEdge = false;
  for (int c = 0; c < 2; ++c) {  // column c: pitch, then roll
    const int ui = c ? i : i + 1, uj = c ? j + 1 : j, di = c ? i : i - 1, dj = c ? j - 1 : j;
    if (!onGrid(ui, uj) || !onGrid(di, dj)) {
      rangeEdge = true;
      continue;
    }
    const double* up = &image[2 * id(ui, uj)];
    const double* down = &image[2 * id(di, dj)];
    J[c] = (up[0] - down[0]) / (2 * step[c]), J[2 + c] = (up[1] - down[1]) / (2 * step[c]);
    edge = edge || std::isnan(up[0]) || std::isnan(down[0]);
  }
  if (!edge && !rangeEdge) return J;
  const double q[2] = {range.pitch[0] + i * step[0], range.roll[0] + j * step[1]};
  Matrix2d A;
  double sine = 0;
  if (jacobianAt(geometry, q, A, &sine) != kSolved || (edge && !(sine > kEdgeSine))) J.fill(kNaN);
  else J = {A(0, 0), A(0, 1), A(1, 0), A(1, 1)};
  return J;
}

// The inverse of a node's Jacobian J (see slope), by which predict steps from the node to the pose
// of given actuator positions; NaN where J is NaN or the sine between its rows is not above
// Mode::kTrusted, where a linear step says little. Taken once per node: every bucket the node's
// reach covers asks it.
static std::array<double, 4> inverse(const std::array<double, 4>& J) {
  const double det = J[0] * J[3] - J[1] * J[2];
  const double norms = std::sqrt((J[0] * J[0] + J[1] * J[1]) * (J[2] * J[2] + J[3] * J[3]));
  if (!(std::abs(det) > Mode::kTrusted * norms)) return {kNaN, kNaN, kNaN, kNaN};  // also NaN
  return {J[3] / det, -J[1] / det, -J[2] / det, J[0] / det};
}

// Each node's reach: 1.5 times the farthest that the actuator positions of its eight neighbours
// (those that solve) lie from its own, which bounds those of every pose in the cells around it;
// then the buckets, and which of them list nodes of different poses.
void Mode::index(const std::vector<std::uint8_t>& member, const std::vector<float>& fineReach) {
  const std::size_t nodes = member.size(), coarse = nodes - fineReach.size();
  reach.assign(nodes, 0.f);
  std::vector<std::uint32_t> count(std::size_t{kBuckets} * kBuckets + 1, 0);
  auto span = [&](std::size_t v, int& x0, int& x1, int& y0, int& y1) {
    const double r = reach[v];
    x0 = std::max(0, static_cast<int>(std::floor((image[2 * v] - r - kOrigin) / kBucket)));
    x1 = std::min(kBuckets - 1, static_cast<int>(std::floor((image[2 * v] + r - kOrigin) / kBucket)));
    y0 = std::max(0, static_cast<int>(std::floor((image[2 * v + 1] - r - kOrigin) / kBucket)));
    y1 = std::min(kBuckets - 1, static_cast<int>(std::floor((image[2 * v + 1] + r - kOrigin) / kBucket)));
  };
  for (std::size_t v = 0; v < nodes; ++v) {
    if (!member[v]) continue;
    if (v >= coarse) {
      reach[v] = fineReach[v - coarse];
      int x0, x1, y0, y1;
      span(v, x0, x1, y0, y1);
      for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y) ++count[x * kBuckets + y + 1];
      continue;
    }
    const int i = static_cast<int>(v / nR), j = static_cast<int>(v % nR);
    double far = 0;
    for (int di = -1; di <= 1; ++di)
      for (int dj = -1; dj <= 1; ++dj) {
        if (!onGrid(i + di, j + dj)) continue;
        const std::size_t u = id(i + di, j + dj);
        const double d = std::max(std::abs(image[2 * u] - image[2 * v]), std::abs(image[2 * u + 1] - image[2 * v + 1]));
        if (std::isfinite(d)) far = std::max(far, d);
      }
    reach[v] = static_cast<float>(std::min(0.5, 1.5 * (far > 0 ? far : 2 * std::max(step[0], step[1]))) + 1e-6);
    int x0, x1, y0, y1;
    span(v, x0, x1, y0, y1);
    for (int x = x0; x <= x1; ++x)
      for (int y = y0; y <= y1; ++y) ++count[x * kBuckets + y + 1];
  }
  first.assign(count.size(), 0);
  for (std::size_t b = 1; b < count.size(); ++b) first[b] = first[b - 1] + count[b];
  entries.assign(first.back(), 0);
  std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
  for (std::size_t v = 0; v < nodes; ++v) {
    if (!member[v]) continue;
    int x0, x1, y0, y1;
    span(v, x0, x1, y0, y1);
    for (int x = x0; x <= x1; ++x)
      for (int y = y0; y <= y1; ++y) entries[fill[x * kBuckets + y]++] = static_cast<std::uint32_t>(v);
  }
  // A bucket may hold the actuator positions of two poses of the mode where its nodes predict
  // (see predict) poses for it that fall into separate groups. A node's prediction is affine in
  // the actuator positions, so those of every point of the bucket lie in the box of its corners'
  // predictions; nodes whose boxes overlap (within kApart steps) predict the same pose. Nodes
  // whose prediction is not to be trusted (near a singular curve, where the actuator positions
  // hardly change with the roll and a chain of neighbours can link two poses, or at the edge of
  // what the command path solves near one; see slope) are kept as the bucket's suspects: a pose
  // found far from one of them may not be the only one. Nodes that predict no pose within two
  // cells of themselves do not count.
  apart.assign(count.size() - 1, 0);
  constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  predicted.assign(count.size() - 1, {-kUnbounded, kUnbounded, -kUnbounded, kUnbounded});
  suspectsFirst.assign(count.size(), 0);
  suspects.clear();
  std::vector<std::array<double, 4>> boxes;  // lo and hi of pitch and roll, from the first node
  std::vector<std::uint32_t> group;
  inverses.assign(nodes, {kNaN, kNaN, kNaN, kNaN});
  for (std::size_t v = 0; v < nodes; ++v)
    if (member[v] && v < coarse) inverses[v] = inverse(slope(static_cast<int>(v / nR), static_cast<int>(v % nR)));
  for (std::size_t b = 0; b + 1 < first.size(); ++b) {
    const double x = kOrigin + static_cast<double>(b / kBuckets) * kBucket;
    const double y = kOrigin + static_cast<double>(b % kBuckets) * kBucket;
    const double corners[4][2] = {{x, y}, {x + kBucket, y}, {x, y + kBucket}, {x + kBucket, y + kBucket}};
    boxes.clear();
    for (std::uint32_t k = first[b]; k < first[b + 1]; ++k) {
      const std::uint32_t v = entries[k];
      double steps[4][2] = {};
      bool trusted = true, near = false;
      for (int c = 0; c < 4 && trusted; ++c) {
        trusted = predict(entries[k], corners[c], steps[c]);
        near = near || (std::abs(steps[c][0]) <= 2 * step[0] && std::abs(steps[c][1]) <= 2 * step[1]);
      }
      if (!trusted) {
        suspects.push_back(entries[k]);
        continue;
      }
      if (!near) continue;
      const double at[2] = {pitchOf(v), rollOf(v)};
      constexpr double kInf = std::numeric_limits<double>::infinity();
      std::array<double, 4> box = {kInf, -kInf, kInf, -kInf};
      for (int c = 0; c < 4; ++c)
        for (int m = 0; m < 2; ++m) {
          const double d = at[m] + steps[c][m];
          box[2 * m] = std::min(box[2 * m], d), box[2 * m + 1] = std::max(box[2 * m + 1], d);
        }
      // A node speaks only for the cells around it: where the map folds towards a singular curve its
      // slope sends the bucket's far corners a rad away, and such a box joined the groups of two
      // poses of the mode far apart into one.
      for (int m = 0; m < 2; ++m) {
        box[2 * m] = std::max(box[2 * m], at[m] - 2 * step[m]);
        box[2 * m + 1] = std::min(box[2 * m + 1], at[m] + 2 * step[m]);
      }
      boxes.push_back(box);
    }
    suspectsFirst[b + 1] = static_cast<std::uint32_t>(suspects.size());
    if (!boxes.empty()) {
      std::array<double, 4>& all = predicted[b];
      all = boxes[0];
      for (const auto& box : boxes)
        for (int m = 0; m < 2; ++m) {
          all[2 * m] = std::min(all[2 * m], box[2 * m]);
          all[2 * m + 1] = std::max(all[2 * m + 1], box[2 * m + 1]);
        }
    }
    if (boxes.size() < 2) continue;
    const double slack[2] = {kApart * step[0], kApart * step[1]};
    // Most buckets: all the boxes lie within the slack along both, so every two overlap.
    const std::array<double, 4>& all = predicted[b];
    if (all[1] - all[0] <= slack[0] && all[3] - all[2] <= slack[1]) continue;
    // Else every two boxes may still overlap, which holds exactly when the highest lower edge lies
    // within the slack of the lowest upper edge, along both; then they form one group.
    std::array<double, 4> common = boxes[0];  // highest lo and lowest hi of pitch and roll
    for (const auto& box : boxes)
      for (int m = 0; m < 2; ++m) {
        common[2 * m] = std::max(common[2 * m], box[2 * m]);
        common[2 * m + 1] = std::min(common[2 * m + 1], box[2 * m + 1]);
      }
    if (common[0] <= common[1] + slack[0] && common[2] <= common[3] + slack[1]) continue;
    group.resize(boxes.size());
    for (std::uint32_t k = 0; k < group.size(); ++k) group[k] = k;
    auto root = [&](std::uint32_t k) {
      while (group[k] != k) k = group[k] = group[group[k]];
      return k;
    };
    // By their lower pitch edges: a box overlaps those after it up to the first that starts beyond
    // its upper edge and the slack.
    std::sort(boxes.begin(), boxes.end());
    for (std::uint32_t k = 0; k < boxes.size(); ++k)
      for (std::uint32_t l = k + 1; l < boxes.size() && boxes[l][0] <= boxes[k][1] + slack[0]; ++l)
        if (boxes[k][2] <= boxes[l][3] + slack[1] && boxes[l][2] <= boxes[k][3] + slack[1])
          group[root(k)] = root(l);
    for (std::uint32_t k = 1; k < boxes.size() && !apart[b]; ++k) apart[b] = root(k) != root(0);
  }
}

bool Mode::joined(const double* q) const {
  const auto inRange = [&](const double* x) {
    return x[0] >= range.pitch[0] && x[0] <= range.pitch[1] && x[1] >= range.roll[0] && x[1] <= range.roll[1];
  };
  if (!inRange(q)) return false;
  // Fine nodes q + (a, b) h, |a|, |b| <= kSide: a grid through q itself, so that a channel narrower
  // than even the fine step still holds its first node.
  constexpr int kSide = kAround * kRefine, kWidth = 2 * kSide + 1;
  const double h[2] = {step[0] / kRefine, step[1] / kRefine};
  std::uint8_t seen[kWidth * kWidth] = {};
  std::uint16_t stack[kWidth * kWidth];
  int top = 0;
  const auto visit = [&](int a, int b) {
    if (a < -kSide || a > kSide || b < -kSide || b > kSide) return;
    const int k = (a + kSide) * kWidth + (b + kSide);
    if (seen[k]) return;
    seen[k] = 1;
    const double x[2] = {q[0] + a * h[0], q[1] + b * h[1]};
    double a1 = 0, a2 = 0;
    if (inRange(x) && cranks(geometry, x, a1, a2) == kSolved && sineAt(geometry, x, a1, a2) > 0)
      stack[top++] = static_cast<std::uint16_t>(k);
  };
  visit(0, 0);
  while (top > 0) {
    const int k = stack[--top], a = k / kWidth - kSide, b = k % kWidth - kSide;
    const double x[2] = {q[0] + a * h[0], q[1] + b * h[1]};
    if (near(x)) return true;  // a pose of the mode as the map has it
    for (int da = -1; da <= 1; ++da)
      for (int db = -1; db <= 1; ++db) visit(a + da, b + db);
  }
  return false;
}

// A map is built outside the lock, so that threads on other geometries do not wait; an entry is
// published whole.
std::shared_ptr<const Mode> modeOf(const LegGeometry& g, const JointRange& range) {
  static std::mutex lock;
  static std::vector<std::shared_ptr<const Mode>> kept;  // newest last
  {
    const std::lock_guard<std::mutex> hold(lock);
    for (const auto& m : kept)
      if (m->same(g, range)) return m;
  }
  auto made = std::make_shared<const Mode>(g, range);
  const std::lock_guard<std::mutex> hold(lock);
  kept.push_back(made);
  if (kept.size() > 8) kept.erase(kept.begin());
  return made;
}

}  // namespace core

}  // namespace ankle_kinematics
