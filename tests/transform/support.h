// Test support: an independent geometric reference (written from the mechanism model:
// cranks, rods and foot points, not from the code under test) and a capture of native standard output at the descriptor level.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include <Eigen/Geometry>

#include "funcDaltrans.h"

namespace support {

constexpr double kPitchOffset = 0.10663;
constexpr double kCrankOffset = 0.3401;

enum class Leg { Left, Right };
inline const char* name(Leg leg) { return leg == Leg::Left ? "left" : "right"; }

// Foot point of limb i (1 or 2) in the shank frame, rotated by Eigen's own angle-axis type.
inline Eigen::Vector3d footPoint(const funcDaltrans& t, Leg leg, int limb, double roll, double pitch) {
  const Eigen::Vector3d& P = leg == Leg::Left ? (limb == 1 ? t.P1_l : t.P2_l) : (limb == 1 ? t.P1_r : t.P2_r);
  const Eigen::Matrix3d R =
      (Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
          .toRotationMatrix();
  return R * P;
}

// Crank end C_i for crank angle alpha.
inline Eigen::Vector3d crankEnd(const funcDaltrans& t, Leg leg, int limb, double alpha) {
  const bool left = leg == Leg::Left;
  const double BC = left ? t.BC_l : t.BC_r, AB = left ? t.AB_l : t.AB_r;
  const double OA = limb == 1 ? (left ? t.OA1_l : t.OA1_r) : (left ? t.OA2_l : t.OA2_r);
  const double y = (limb == 1) == left ? -AB : AB;  // left: y1 = -AB, y2 = +AB; right mirrored
  return Eigen::Vector3d(0, y, OA) + BC * Eigen::Vector3d(-std::cos(alpha), 0, std::sin(alpha));
}

inline double rodLength(const funcDaltrans& t, Leg leg, int limb) {
  const bool left = leg == Leg::Left;
  return limb == 1 ? (left ? t.C1P1_l : t.C1P1_r) : (left ? t.C2P2_l : t.C2P2_r);
}

// How far the loop of a limb is from closing, in millimetres, for a mechanism pose and crank angle.
inline double closureError(const funcDaltrans& t, Leg leg, int limb, double roll, double pitch, double alpha) {
  return (footPoint(t, leg, limb, roll, pitch) - crankEnd(t, leg, limb, alpha)).norm() - rodLength(t, leg, limb);
}

// Everything written to file descriptor 1 between construction and text().
class StdoutCapture {
 public:
  StdoutCapture() {
    std::cout.flush();
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(1);
    dup2(fileno(file_), 1);
  }
  ~StdoutCapture() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// Sets the desired joint pose of one leg (the other at zero) through setSDes.
inline void setDesired(funcDaltrans& t, Leg leg, double qsPitch, double qsRoll) {
  Eigen::Vector4d qS = Eigen::Vector4d::Zero();
  qS.segment<2>(leg == Leg::Left ? 0 : 2) << qsPitch, qsRoll;
  t.setSDes(qS, Eigen::Vector4d::Zero(), Eigen::Vector4d::Zero());
}

}  // namespace support
