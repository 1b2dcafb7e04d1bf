// Costs of the C++ dispatch library as a client pays them: loading it (mapping, binding every
// import, running the initialiser), one getter call, and one service event create plus destroy
// through the service handle, for a small request and for PlanJointTraj requests of growing size.
//
// Load time is measured with dlopen and dlclose in a loop rather than a fresh process per sample:
// the libraries it needs stay loaded (this program links them), so every iteration maps the
// library, binds its imports and runs its initialiser once, and nothing else. The library is not
// linked here, so each dlclose really unloads it (checked before timing).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <string>

#include "rcutils/allocator.h"
#include "typesupport_cpp.hpp"

namespace
{

void * open_library()
{
  return dlopen(BRIVEL_TYPESUPPORT_CPP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
}

template<typename T>
T entry(void * library, const char * name) {return reinterpret_cast<T>(dlsym(library, name));}

void load_and_unload(benchmark::State & state)
{
  void * probe = open_library();
  if (probe == nullptr || dlclose(probe) != 0 ||
    dlopen(BRIVEL_TYPESUPPORT_CPP_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr)
  {
    state.SkipWithError("the library cannot be loaded, or stays loaded after dlclose");
    return;
  }
  for (auto _ : state) {
    void * library = open_library();
    benchmark::DoNotOptimize(library);
    dlclose(library);
  }
}
BENCHMARK(load_and_unload)->Unit(benchmark::kMicrosecond);

using MessageGetter = const rosidl_message_type_support_t * (*)();

// The C-linkage getter, which calls the template getter through the dynamic symbol table.
void c_linkage_getter(benchmark::State & state)
{
  void * library = open_library();
  auto getter = entry<MessageGetter>(library,
    "rosidl_typesupport_cpp__get_message_type_support_handle__brivel_msgs__msg__MotorStatus");
  for (auto _ : state) {
    benchmark::DoNotOptimize(getter());
  }
  dlclose(library);
}
BENCHMARK(c_linkage_getter);

// Create and destroy through the service handle, as the client library does, with the default
// rcutils allocator for the event block.
template<typename Srv>
void event_round_trip(benchmark::State & state, const void * request, const std::string & getter)
{
  void * library = open_library();
  using ServiceGetter = const rosidl_service_type_support_t * (*)();
  const rosidl_service_type_support_t * handle = entry<ServiceGetter>(library, getter.c_str())();
  rosidl_service_introspection_info_t info{};
  info.event_type = 1;
  rcutils_allocator_t allocator = rcutils_get_default_allocator();
  for (auto _ : state) {
    void * event = handle->event_message_create_handle_function(&info, &allocator, request, nullptr);
    benchmark::DoNotOptimize(event);
    handle->event_message_destroy_handle_function(event, &allocator);
  }
  dlclose(library);
}

void event_small_request(benchmark::State & state)
{
  brivel_msgs::srv::MotorStart::Request request;
  request.id = 7;
  request.mode = 8;
  event_round_trip<brivel_msgs::srv::MotorStart>(state, &request,
    "rosidl_typesupport_cpp__get_service_type_support_handle__brivel_msgs__srv__MotorStart");
}
BENCHMARK(event_small_request);

// Argument: the length of both float64 sequences; the group name is 64 characters.
void event_plan_joint_traj(benchmark::State & state)
{
  brivel_msgs::srv::PlanJointTraj::Request request;
  request.group = std::string(64, 'g');
  request.positions.assign(state.range(0), 0.5);
  request.velocities.assign(state.range(0), -0.5);
  event_round_trip<brivel_msgs::srv::PlanJointTraj>(state, &request,
    "rosidl_typesupport_cpp__get_service_type_support_handle__brivel_msgs__srv__PlanJointTraj");
  state.SetBytesProcessed(state.iterations() * 2 * state.range(0) * sizeof(double));
}
BENCHMARK(event_plan_joint_traj)->Arg(12)->Arg(1000)->Arg(100000);

}  // namespace
