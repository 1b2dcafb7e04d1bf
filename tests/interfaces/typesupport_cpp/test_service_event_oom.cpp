// Memory running out while an event copies its request or response. This binary replaces the
// global operator new and delete, so the library's copies can be made to fail at any allocation;
// the live count and, in the sanitizer build, LeakSanitizer show that nothing is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "counting_allocator.hpp"
#include "typesupport_cpp.hpp"

namespace
{
std::atomic<long> armed_at{-1};  // the allocation (counted from 0) that fails; -1 for none
std::atomic<long> allocations{0};
std::atomic<long> live{0};
}  // namespace

void * operator new(std::size_t size)
{
  if (allocations++ == armed_at.load()) {
    throw std::bad_alloc();
  }
  void * p = std::malloc(size ? size : 1);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  ++live;
  return p;
}

void operator delete(void * p) noexcept
{
  if (p != nullptr) {
    --live;
    std::free(p);
  }
}

void operator delete(void * p, std::size_t) noexcept {operator delete(p);}

namespace
{

using brivel::test::CountingAllocator;

// Allocations a successful create needs (counted with nothing armed).
template<typename Srv>
long allocations_of_create(const void * request, const void * response)
{
  const rosidl_service_introspection_info_t info{};
  CountingAllocator counting;
  allocations = 0;
  void * event = rosidl_typesupport_cpp::service_create_event_message<Srv>(
    &info, counting.get(), request, response);
  const long needed = allocations;
  rosidl_typesupport_cpp::service_destroy_event_message<Srv>(event, counting.get());
  return needed;
}

TEST(ServiceEventOutOfMemory, EveryFailingCopyHandsTheBlockBackAndLeaksNothing)
{
  brivel_msgs::srv::PlanJointTraj::Request request;
  request.group = std::string(64, 'r');
  request.positions.assign(100, 0.25);
  request.velocities.assign(100, -0.25);
  brivel_msgs::srv::PlanJointTraj::Response response;
  response.message = std::string(64, 'm');
  const rosidl_service_introspection_info_t info{};

  const long needed =
    allocations_of_create<brivel_msgs::srv::PlanJointTraj>(&request, &response);
  // request: element, string, two sequences; response: element, string
  ASSERT_GE(needed, 6);

  for (long n = 0; n < needed; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    CountingAllocator counting;
    const long live_before = live;
    allocations = 0;
    armed_at = n;
    EXPECT_THROW(
      rosidl_typesupport_cpp::service_create_event_message<brivel_msgs::srv::PlanJointTraj>(
        &info, counting.get(), &request, &response),
      std::bad_alloc);
    armed_at = -1;
    EXPECT_EQ(live, live_before);
    EXPECT_EQ(counting.allocations, 1);
    EXPECT_EQ(counting.deallocations, 1);
    EXPECT_EQ(counting.last_released, counting.last_block);
  }
}

}  // namespace
