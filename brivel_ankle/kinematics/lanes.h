// Four poses side by side: the lane type that the kernels' templates run on in batch code, and its
// helpers. A GCC vector type: the compiler maps it onto the target's vector unit, and every lane
// rounds exactly as a double does, so a lane's results are those of the scalar code. Everything
// here is inlined into functions compiled with AK_LANE_TARGET (see DALTRANS_LANE_INLINE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels.h"

namespace ankle_kinematics {

constexpr std::size_t kLanes = 4;

using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));
using Mask = daltrans::MaskOf<Lanes>;  // all ones in a lane where a comparison holds
static_assert(sizeof(Mask) == sizeof(Lanes) && sizeof(Mask{}[0]) == sizeof(std::int64_t));

#if defined(__x86_64__) && defined(__GNUC__)
// On x86-64 the lanes are compiled for AVX2 and taken where the processor has it: four doubles in
// one register is what makes them pay. Elsewhere poses go one by one.
#define AK_LANES 1
#define AK_LANE_TARGET __attribute__((target("avx2")))

// Whether any lane of m is set.
AK_LANE_TARGET DALTRANS_LANE_INLINE bool any(Mask m) {
  return __builtin_ia32_movmskpd256(reinterpret_cast<Lanes>(m)) != 0;
}

// Lanes l of x[stride * l] (a column of a row-major array of kLanes rows), and back.
AK_LANE_TARGET DALTRANS_LANE_INLINE Lanes gather(const double* x, std::size_t stride) {
  Lanes v;
  for (std::size_t l = 0; l < kLanes; ++l) v[l] = x[stride * l];
  return v;
}
AK_LANE_TARGET DALTRANS_LANE_INLINE void scatter(Lanes v, double* x, std::size_t stride) {
  for (std::size_t l = 0; l < kLanes; ++l) x[stride * l] = v[l];
}

// Lanes from kLanes consecutive doubles.
AK_LANE_TARGET DALTRANS_LANE_INLINE Lanes load(const double* x) {
  Lanes v;
  std::memcpy(&v, x, sizeof v);
  return v;
}

// All ones where x is NaN or infinite: x - x is NaN there and 0 elsewhere.
AK_LANE_TARGET DALTRANS_LANE_INLINE Mask notFinite(Lanes x) { return (x - x) != 0; }
#endif

}  // namespace ankle_kinematics
