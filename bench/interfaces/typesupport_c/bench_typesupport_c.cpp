// Cost of the C dispatch library's getters as a client pays it: a call into the shared library
// that returns a static handle. One getter alone, and one pass over all 133 in catalogue order.
#include <benchmark/benchmark.h>

#include <iterator>

#include "brivel_msgs_names.h"

extern "C" {
#define GETTER(family, stem) const void * BRIVEL_C_GETTER(family, stem)();
#define BRIVEL_TYPE(kind, Type, snake) GETTER(message, brivel_msgs__##kind##__##Type)
#define BRIVEL_SERVICE(Srv, snake) GETTER(service, brivel_msgs__srv__##Srv)
#include "brivel_msgs.def"
#undef GETTER
}

namespace
{

using Getter = const void * (*)();

const Getter getters[] = {
#define GETTER(family, stem) &BRIVEL_C_GETTER(family, stem),
#define BRIVEL_TYPE(kind, Type, snake) GETTER(message, brivel_msgs__##kind##__##Type)
#define BRIVEL_SERVICE(Srv, snake) GETTER(service, brivel_msgs__srv__##Srv)
#include "brivel_msgs.def"
#undef GETTER
};

void one_getter(benchmark::State & state)
{
  for (auto _ : state) {
    benchmark::DoNotOptimize(
      rosidl_typesupport_c__get_message_type_support_handle__brivel_msgs__msg__MotorStatus());
  }
}
BENCHMARK(one_getter);

// Reported per item: the cost of one getter call, averaged over the 133 types.
void all_133_getters(benchmark::State & state)
{
  for (auto _ : state) {
    for (Getter getter : getters) {
      benchmark::DoNotOptimize(getter());
    }
  }
  state.SetItemsProcessed(state.iterations() * std::size(getters));
}
BENCHMARK(all_133_getters);

}  // namespace
