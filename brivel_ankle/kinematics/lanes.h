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

// Eight floats, and e^x of each for x within +-87 (beyond, that of +-87): Cephes' expf, its
// polynomial good to about two units in the last place. Not the library's bits: only for a start
// that Newton corrects (the exact estimate's).
using Floats = float __attribute__((vector_size(8 * sizeof(float))));
AK_LANE_TARGET DALTRANS_LANE_INLINE Floats exponential(Floats x) {
  using Ints = std::int32_t __attribute__((vector_size(8 * sizeof(std::int32_t))));
  x = x < 87.0f ? x : 87.0f;
  x = x > -87.0f ? x : -87.0f;
  const Floats n = __builtin_ia32_roundps256(x * 1.44269504088896341f, 0);  // to nearest
  const Floats r = (x - n * 0.693359375f) + n * 2.12194440e-4f;              // x - n ln 2
  Floats p = r * 1.9875691500e-4f + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * (r * r) + r + 1.0f;
  return p * reinterpret_cast<Floats>((__builtin_convertvector(n, Ints) + 127) << 23);  // times 2^n
}

#ifdef AK_VECTOR_MATH
// glibc's vector math library (libmvec): sin, cos and acos of four doubles in one AVX2 register,
// whose results may differ from the scalar functions' in the last bit.
extern "C" {
AK_LANE_TARGET Lanes _ZGVdN4v_sin(Lanes);
AK_LANE_TARGET Lanes _ZGVdN4v_cos(Lanes);
AK_LANE_TARGET Lanes _ZGVdN4v_acos(Lanes);
}
#endif
#endif

}  // namespace ankle_kinematics
