// No heap allocation after construction: every operation, over whole cycles of both paths.
//
// This binary replaces the global operator new/delete (all forms) and also counts the C allocation
// functions, because Eigen's dynamic matrices take their storage from std::malloc and would be
// missed by counting operator new alone. Without AddressSanitizer the C functions are replaced
// here and forward to glibc's; under AddressSanitizer (`make sanitize`), which owns malloc and is
// set up before anything of this binary may run, its allocator hook counts every block instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "funcDaltrans.h"

namespace {

// Counters, switched on only inside a measured region (the test is single-threaded).
bool g_counting = false;
long g_news = 0;
long g_mallocs = 0;

void countMalloc() {
  if (g_counting) ++g_mallocs;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                        void (*free_hook)(const volatile void*));
namespace {
void onAsanMalloc(const volatile void*, size_t) { countMalloc(); }
void onAsanFree(const volatile void*) {}  // the runtime installs hooks only in pairs
const int g_hooked = __sanitizer_install_malloc_and_free_hooks(onAsanMalloc, onAsanFree);
}  // namespace

#else

// glibc's own entry points, so the counting versions below need no lookup of the next definition.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
  countMalloc();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  countMalloc();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  countMalloc();
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
void* aligned_alloc(size_t alignment, size_t n) {
  countMalloc();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  countMalloc();
  void* p = __libc_memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}  // extern "C"

#endif  // __SANITIZE_ADDRESS__

// ---- Global operator new and delete, every replaceable form ----

namespace {
void* newBlock(size_t n) {
  if (g_counting) ++g_news;
  const bool counting = g_counting;
  g_counting = false;  // count the C++ allocation once, not again as a malloc
  void* p = std::malloc(n ? n : 1);
  g_counting = counting;
  return p;
}
void* newAligned(size_t n, std::align_val_t a) {
  if (g_counting) ++g_news;
  const bool counting = g_counting;
  g_counting = false;
  void* p = nullptr;
  if (posix_memalign(&p, static_cast<size_t>(a), n ? n : 1) != 0) p = nullptr;
  g_counting = counting;
  return p;
}
}  // namespace

void* operator new(size_t n) {
  if (void* p = newBlock(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return newBlock(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return newBlock(n); }
void* operator new(size_t n, std::align_val_t a) {
  if (void* p = newAligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return newAligned(n, a); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return newAligned(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

struct Counts {
  long news, mallocs;
};

// Runs f with the counters on and returns what they saw.
template <typename F>
Counts count(F&& f) {
  g_news = g_mallocs = 0;
  g_counting = true;
  f();
  g_counting = false;
  return {g_news, g_mallocs};
}

// Standard output goes to /dev/null while messages are produced inside a counted region.
class Silence {
 public:
  Silence() : null_(open("/dev/null", O_WRONLY)), saved_(dup(1)) {
    std::fflush(stdout);
    dup2(null_, 1);
  }
  ~Silence() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    close(null_);
  }

 private:
  int null_, saved_;
};

// One control cycle: estimation path, then command path, as a robot runs it.
// The desired state goes in through vectors made before the count starts, as a robot would.
struct Desired {
  Eigen::VectorXd q = Eigen::VectorXd::Zero(4), v = Eigen::VectorXd::Zero(4), tau = Eigen::VectorXd::Zero(4);
};

void cycle(funcDaltrans& t, int k, Desired& d, Eigen::VectorXd& qP, Eigen::VectorXd& qDotP, Eigen::VectorXd& torP,
           Eigen::VectorXd& qS, Eigen::VectorXd& qDotS, Eigen::VectorXd& torS) {
  const double s = std::sin(0.01 * k), c = std::cos(0.01 * k);
  t.setPEst(qP, qDotP, torP);
  t.calcFK();
  t.calcJointPosEst();
  t.calcIK();
  t.getSState(qS, qDotS, torS);
  d.q << 0.3 * s, 0.15 * c, -0.3 * s, 0.1 * c;
  d.v << 0.3 * c, -0.15 * s, -0.3 * c, -0.1 * s;
  d.tau << 40 * s, 5 * c, 30 * c, -5 * s;
  t.setSDes(d.q, d.v, d.tau);
  t.calcJointPosRef();
  t.calcJointTorDes();
  t.getPDes(qP, qDotP, torP);
}

}  // namespace

TEST(Allocation, TheCountersSeeOperatorNewAndEigenStorage) {
#if defined(__SANITIZE_ADDRESS__)
  ASSERT_NE(g_hooked, 0) << "AddressSanitizer refused the allocation hook";
#endif
  const Counts c = count([] {
    delete new int(3);
    Eigen::VectorXd v(16);  // Eigen's storage comes from std::malloc
    v.setZero();
  });
  EXPECT_EQ(c.news, 1);
  EXPECT_EQ(c.mallocs, 1);
}

TEST(Allocation, ConstructionAllocatesTheDynamicMembersOnce) {
  funcDaltrans* t = nullptr;
  const Counts c = count([&] { t = new funcDaltrans; });
  EXPECT_EQ(c.news, 1);      // the instance itself
  EXPECT_EQ(c.mallocs, 24);  // 10 rotation, 14 Jacobian work matrices
  delete t;
}

TEST(Allocation, WholeCyclesOfBothPathsAllocateNothing) {
  funcDaltrans t;
  Desired d;
  Eigen::VectorXd qP = Eigen::VectorXd::Zero(4), qDotP = Eigen::VectorXd::Zero(4), torP = Eigen::VectorXd::Zero(4);
  Eigen::VectorXd qS(4), qDotS(4), torS(4);
  const Counts c = count([&] {
    for (int k = 0; k < 2000; ++k) cycle(t, k, d, qP, qDotP, torP, qS, qDotS, torS);
  });
  EXPECT_EQ(c.news, 0);
  EXPECT_EQ(c.mallocs, 0);
  EXPECT_TRUE(qP.allFinite());
  EXPECT_FALSE(qP.isZero(0));  // the cycles did work
}

TEST(Allocation, DynamicVectorsAndEveryOtherOperationAllocateNothing) {
  funcDaltrans t;
  Eigen::VectorXd a = Eigen::VectorXd::Constant(4, 0.1), b = Eigen::VectorXd::Zero(4), c4 = Eigen::VectorXd::Zero(4);
  Eigen::VectorXd shortV = Eigen::VectorXd::Zero(3);
  Eigen::Matrix3d S;
  const Counts c = count([&] {
    t.setPEst(a, b, c4);
    t.setSState(a);
    t.setSDes(a, b, c4);
    t.getSState(a, b, c4);
    t.getPDes(a, b, c4);
    t.setSDes(shortV, b, c4);  // refused
    t.calcJointPosRefLeft();
    t.calcJointPosRefRight();
    t.calcJointPosEstLeft();
    t.calcJointPosEstRight();
    t.calcAnkleEstLeft();
    t.calcAnkleEstRight();
    t.calcJLeft();
    t.calcJRight();
    t.calcJointTorDes();
    S = t.Skew(Eigen::Vector3d(1, 2, 3));
  });
  EXPECT_EQ(c.news, 0);
  EXPECT_EQ(c.mallocs, 0);
  EXPECT_EQ(S(0, 1), -3);
}

TEST(Allocation, MessagesSingularAndNonFiniteCasesAllocateNothing) {
  funcDaltrans t;
  std::cout << "" << 1.5 << std::flush;  // the stream's own buffers exist before counting
  Counts c{};
  {
    Silence quiet;
    c = count([&] {
      for (int k = 0; k < 50; ++k) {
        t.roll_l_ref = -0.6, t.pitch_l_ref = 0.4;  // ErrorID00
        t.calcJointPosRefLeft();
        t.roll_r_ref = std::nan(""), t.pitch_r_ref = 0;  // ErrorID06
        t.calcJointPosRefRight();
        t.J_l.setZero();  // rank 0
        t.J_r << 1, 1, 1, 1;  // rank 1
        t.torS_l_ref << 1e9, -1e9;
        t.torS_r_ref << std::nan(""), 3;
        t.calcJointTorDes();  // limit lines and NaN lines
        t.torS_l_ref << std::numeric_limits<double>::infinity(), 0;
        t.pitch_l_est = -0.10663;
        t.calcJLeft();
        t.calcJointTorDes();
      }
    });
  }
  EXPECT_EQ(c.news, 0);
  EXPECT_EQ(c.mallocs, 0);
}
