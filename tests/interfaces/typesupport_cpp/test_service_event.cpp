// Service introspection events of brivel_msgs, built and freed by the exported event functions:
// the order of the argument checks, the copy of the event info, shallow and deep copies of the
// request and response, and exactly one call of the caller's allocator each way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "counting_allocator.hpp"
#include "typesupport_cpp.hpp"

namespace
{

using brivel::test::CountingAllocator;
using rosidl_typesupport_cpp::service_create_event_message;
using rosidl_typesupport_cpp::service_destroy_event_message;

// Every field set here has a different non-zero value, so a copy that mixes two of them up shows
// in the tests that read the event back (12 for the seconds, 56 for the sequence number). The
// braces zero the rest, including the client gid.
rosidl_service_introspection_info_t some_info()
{
  rosidl_service_introspection_info_t info{};
  info.event_type = 1;
  info.stamp_sec = 12;
  info.stamp_nanosec = 34;
  info.sequence_number = 56;
  return info;
}

// The two flags say whether a real pointer (true) or null (false) is passed for that argument; the
// message is the exact text the exception must carry.
struct NullCase
{
  const char * label;
  bool info, allocator;
  const char * message;
};

class NullArguments : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullArguments, ThrowBeforeTheAllocatorIsCalled)
{
  const NullCase & c = GetParam();
  CountingAllocator counting;
  const auto info = some_info();
  brivel_msgs::srv::VersionUpgrade::Request request;
  try {
    // The request is valid in every case, so only the null info or allocator can cause the throw.
    // With both null the text about the info is expected, which pins the info check before the
    // allocator check.
    service_create_event_message<brivel_msgs::srv::VersionUpgrade>(
      c.info ? &info : nullptr, c.allocator ? counting.get() : nullptr, &request, nullptr);
    // FAIL returns from the test, so the counter checks below are reached only after the expected
    // exception. An exception of another type passes the handler and is reported by GoogleTest as
    // a failure.
    FAIL() << "no exception";
  } catch (const std::invalid_argument & e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  // Only the Info case hands over the counting allocator, so it is the one that would show an
  // allocation made before the arguments were checked.
  EXPECT_EQ(counting.allocations, 0);
  EXPECT_EQ(counting.deallocations, 0);
}

// The label becomes the suffix of the test name, so it has to be unique in the list and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Create, NullArguments, ::testing::Values(
    NullCase{"InfoAndAllocator", false, false, "service introspection info struct cannot be null"},
    NullCase{"Info", false, true, "service introspection info struct cannot be null"},
    NullCase{"Allocator", true, false, "allocator cannot be null"}),
  [](const auto & p) {return std::string(p.param.label);});

TEST(ServiceEvent, AllocatorReturningNullIsReportedAndNothingIsReleased)
{
  CountingAllocator counting;
  // The allocator now answers with null. The refused call still counts, hence one allocation
  // below, and since no block was handed out there is nothing to give back. The failure arrives as
  // std::invalid_argument, not std::bad_alloc.
  counting.refuse = true;
  const auto info = some_info();
  try {
    service_create_event_message<brivel_msgs::srv::GetAngleAct>(&info, counting.get(), nullptr, nullptr);
    FAIL() << "no exception";
  } catch (const std::invalid_argument & e) {
    EXPECT_STREQ(e.what(), "allocation failed for service event message");
  }
  EXPECT_EQ(counting.allocations, 1);
  EXPECT_EQ(counting.deallocations, 0);
}

TEST(ServiceEvent, InfoIsCopiedFieldByField)
{
  rosidl_service_introspection_info_t info{};
  info.event_type = 0xA7;  // none of the four standard event kinds
  // The smallest 32-bit value, written as a subtraction because 2147483648 does not fit an int and
  // its negation would have a wider type.
  info.stamp_sec = -2147483647 - 1;
  info.stamp_nanosec = 999999999u;
  // Needs all 64 bits: a trip through a 32-bit integer or a double would change it, the number
  // being odd and far above 2^53.
  info.sequence_number = -9000000000000000001LL;
  // The leading and embedded zero bytes catch a copy that treats the gid as a string: it would
  // stop at byte 0 and lose the 0xff after it.
  const uint8_t gid[16] = {0x00, 0xff, 0x01, 0x00, 0x80, 0x7f, 0x00, 0x00,
    0x10, 0x20, 0x00, 0xfe, 0x00, 0x00, 0x01, 0x00};
  std::memcpy(info.client_gid, gid, sizeof gid);

  CountingAllocator counting;
  auto * event = static_cast<brivel_msgs::srv::GetStatus::Event *>(
    service_create_event_message<brivel_msgs::srv::GetStatus>(&info, counting.get(), nullptr, nullptr));
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->info.event_type, 0xA7);
  EXPECT_EQ(event->info.stamp.sec, -2147483647 - 1);
  EXPECT_EQ(event->info.stamp.nanosec, 999999999u);
  EXPECT_EQ(event->info.sequence_number, -9000000000000000001LL);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(event->info.client_gid[i], gid[i]) << "byte " << i;
  }
  // A null request or response is allowed and leaves its sequence empty; only the info and the
  // allocator are mandatory.
  EXPECT_TRUE(event->request.empty());
  EXPECT_TRUE(event->response.empty());
  EXPECT_TRUE(service_destroy_event_message<brivel_msgs::srv::GetStatus>(event, counting.get()));
}

// Each flag decides whether that message is passed to the create function or replaced by null.
struct Presence
{
  const char * label;
  bool request, response;
};

class RequestAndResponse : public ::testing::TestWithParam<Presence> {};

// A service whose request and response both own storage (strings).
TEST_P(RequestAndResponse, EachGivenMessageIsCopiedIntoItsSequence)
{
  const Presence & p = GetParam();
  brivel_msgs::srv::VersionUpgrade::Request request;
  // Both strings must be too long for the small-string buffer. A short string lives inside its own
  // object, so its data address would differ in any copy and the pointer checks below would prove
  // nothing.
  request.set__firmware("/firmware/body-controller-2.7.1-with-a-name-longer-than-sso.bin");
  brivel_msgs::srv::VersionUpgrade::Response response;
  response.set__version("upgrade accepted, the controller restarts after the transfer completes");
  const auto info = some_info();

  CountingAllocator counting;
  auto * event = static_cast<brivel_msgs::srv::VersionUpgrade::Event *>(
    service_create_event_message<brivel_msgs::srv::VersionUpgrade>(
      &info, counting.get(), p.request ? &request : nullptr, p.response ? &response : nullptr));
  ASSERT_NE(event, nullptr);
  // Fatal checks, because the code below indexes element 0, which exists only when the matching
  // message was given.
  ASSERT_EQ(event->request.size(), p.request ? 1u : 0u);
  ASSERT_EQ(event->response.size(), p.response ? 1u : 0u);
  if (p.request) {
    EXPECT_EQ(event->request[0], request);
    // Equal contents at a different address: the event has its own characters instead of pointing
    // at the caller's.
    EXPECT_NE(event->request[0].firmware.data(), request.firmware.data());
  }
  if (p.response) {
    EXPECT_EQ(event->response[0], response);
    EXPECT_NE(event->response[0].version.data(), response.version.data());
  }
  EXPECT_EQ(event->info.sequence_number, 56);
  EXPECT_TRUE(service_destroy_event_message<brivel_msgs::srv::VersionUpgrade>(event, counting.get()));
  EXPECT_EQ(counting.allocations, 1);
  EXPECT_EQ(counting.deallocations, 1);
}

INSTANTIATE_TEST_SUITE_P(Create, RequestAndResponse, ::testing::Values(
    Presence{"Neither", false, false}, Presence{"RequestOnly", true, false},
    Presence{"ResponseOnly", false, true}, Presence{"Both", true, true}),
  [](const auto & p) {return std::string(p.param.label);});

// The caller changes and then frees its request; the event keeps its own copy. AddressSanitizer
// would also report any storage the event still shared with the freed request.
TEST(ServiceEvent, PlanJointTrajRequestIsCopiedDeeply)
{
  // Held by pointer so that the request can be destroyed in the middle of the test, while the
  // event is still in use.
  auto request = std::make_unique<brivel_msgs::srv::PlanJointTraj::Request>();
  request->group = std::string(4096, 'g') + "left_leg";
  for (int i = 0; i < 20000; ++i) {
    request->positions.push_back(0.001 * i);
  }
  // The two sequences differ in length, sign and values, so swapping or truncating them cannot go
  // unnoticed.
  for (int i = 0; i < 12345; ++i) {
    request->velocities.push_back(-0.5 * i);
  }
  request->duration = 2.5;
  request->max_velocity = 3.0;
  request->max_acceleration = 12.0;
  // Above 2147483647, so a conversion to a signed 32-bit integer would change it.
  request->points = 4000000000u;
  // The reference copy has to be taken before the request is altered below; afterwards the
  // original values exist only here and in the event.
  const brivel_msgs::srv::PlanJointTraj::Request expected = *request;
  const auto info = some_info();

  CountingAllocator counting;
  auto * event = static_cast<brivel_msgs::srv::PlanJointTraj::Event *>(
    service_create_event_message<brivel_msgs::srv::PlanJointTraj>(
      &info, counting.get(), request.get(), nullptr));
  ASSERT_NE(event, nullptr);

  // Same length as before (4096 + 8 characters), so the new text fits the buffer the string
  // already has and overwrites the old characters. A shared buffer would then read as x in the
  // event.
  request->group.assign(4104, 'x');
  std::fill(request->positions.begin(), request->positions.end(), 7.0);
  request->velocities.clear();
  request->velocities.shrink_to_fit();
  request->points = 1;
  // Frees the request and what it still owns; from here on the event must stand on its own
  // storage.
  request.reset();

  ASSERT_EQ(event->request.size(), 1u);
  EXPECT_EQ(event->request[0], expected);
  EXPECT_EQ(event->request[0].positions.size(), 20000u);
  EXPECT_EQ(event->request[0].velocities.size(), 12345u);
  EXPECT_TRUE(service_destroy_event_message<brivel_msgs::srv::PlanJointTraj>(event, counting.get()));
}

// The event is one block of the caller's allocator; everything inside it comes from elsewhere.
TEST(ServiceEvent, CallerAllocatorIsCalledOnceEachWay)
{
  // Every string and sequence here is big enough to need heap memory. If any of their copies came
  // from the caller's allocator, the count below would be more than 1.
  brivel_msgs::srv::PlanJointTraj::Request request;
  request.group = std::string(100, 'a');
  request.positions.assign(1000, 1.0);
  request.velocities.assign(1000, 2.0);
  brivel_msgs::srv::PlanJointTraj::Response response;
  response.message = std::string(100, 'b');
  const auto info = some_info();

  CountingAllocator counting;
  void * event = service_create_event_message<brivel_msgs::srv::PlanJointTraj>(
    &info, counting.get(), &request, &response);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(counting.allocations, 1);
  EXPECT_EQ(counting.deallocations, 0);
  // The single block has exactly the size of the event struct, and the pointer returned is the
  // start of that block, which is what the destroy function must later hand back.
  EXPECT_EQ(counting.last_size, sizeof(brivel_msgs::srv::PlanJointTraj::Event));
  EXPECT_EQ(counting.last_block, event);

  EXPECT_TRUE(service_destroy_event_message<brivel_msgs::srv::PlanJointTraj>(event, counting.get()));
  EXPECT_EQ(counting.allocations, 1);
  EXPECT_EQ(counting.deallocations, 1);
  EXPECT_EQ(counting.last_released, event);
  EXPECT_EQ(counting.foreign_state, 0);  // every call came with the allocator's own state
}

// Both refusals return false instead of throwing, unlike the create function.
TEST(ServiceEvent, DestroyRefusesNullArgumentsAndTouchesNothing)
{
  const auto info = some_info();
  CountingAllocator counting;
  void * event = service_create_event_message<brivel_msgs::srv::SetAngle>(
    &info, counting.get(), nullptr, nullptr);
  ASSERT_NE(event, nullptr);

  EXPECT_FALSE(service_destroy_event_message<brivel_msgs::srv::SetAngle>(nullptr, counting.get()));
  // The event is real here, so the allocator has to be checked before the event is destroyed. The
  // successful destroy below relies on the event having survived both refusals intact.
  EXPECT_FALSE(service_destroy_event_message<brivel_msgs::srv::SetAngle>(event, nullptr));
  EXPECT_EQ(counting.deallocations, 0);
  EXPECT_TRUE(service_destroy_event_message<brivel_msgs::srv::SetAngle>(event, counting.get()));
  EXPECT_EQ(counting.deallocations, 1);
}

// Every service, through the functions its dispatch handle carries, as a client library calls them.
template<typename Srv>
void create_and_destroy_through_handle()
{
  // The assertions are the same lines for every service, so the type name in the trace tells which
  // one failed. A fatal failure returns from this function only, and the caller goes on with the
  // next service.
  SCOPED_TRACE(::testing::internal::GetTypeName<Srv>());
  const rosidl_service_type_support_t * handle =
    rosidl_typesupport_cpp::get_service_type_support_handle<Srv>();
  typename Srv::Request request;
  typename Srv::Response response;
  const auto info = some_info();
  CountingAllocator counting;
  // The function pointers take and return untyped pointers, so the compiler cannot check that
  // request, response and event belong to this handle's service; using one Srv for all of them
  // keeps them matched.
  auto * event = static_cast<typename Srv::Event *>(
    handle->event_message_create_handle_function(&info, counting.get(), &request, &response));
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(event->request.size(), 1u);
  ASSERT_EQ(event->response.size(), 1u);
  EXPECT_EQ(event->request[0], request);
  EXPECT_EQ(event->response[0], response);
  EXPECT_EQ(event->info.stamp.sec, 12);
  EXPECT_TRUE(handle->event_message_destroy_handle_function(event, counting.get()));
  EXPECT_EQ(counting.allocations, 1);
  EXPECT_EQ(counting.deallocations, 1);
}

TEST(ServiceEvent, EveryServiceCreatesAndDestroysThroughItsHandle)
{
  int services = 0;
// The macro has to be defined before the catalogue is included: each service entry then expands to
// one call and one increment.
#define BRIVEL_SERVICE(Srv, snake) \
  create_and_destroy_through_handle<brivel_msgs::srv::Srv>(); \
  ++services;
#include "brivel_msgs.def"
  // Guards against a catalogue that expands to fewer entries than expected, which would otherwise
  // pass without testing them.
  EXPECT_EQ(services, BRIVEL_SERVICE_COUNT);
}

}  // namespace
