// Service introspection through the real client library: an rcl service and client of
// VersionUpgrade built from the C++ dispatch handle, the service's introspection set to contents,
// and a subscription on its event topic that receives the events our event functions built.
// Runs in a private ROS domain, discovery limited to this host.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rcl/error_handling.h"
#include "rcl/graph.h"
#include "rcl/rcl.h"
#include "rcl/service_introspection.h"
#include "typesupport_cpp.hpp"

namespace
{

using Srv = brivel_msgs::srv::VersionUpgrade;
using EventInfo = service_msgs::msg::ServiceEventInfo;
// An absolute name, so the node's namespace adds nothing to it; the event topic below is derived
// from the same constant.
constexpr const char * service_name = "/brivel_introspection_test/version_upgrade";

// Expands to a fatal assertion, so it can be used only in functions returning void, and it leaves
// the function at the first failing call. The error text is fetched only on failure.
#define RCL_OK(call) ASSERT_EQ((call), RCL_RET_OK) << #call << ": " << rcl_get_error_string().str

// Waits at most this many rounds of 100 ms; a missing event fails the test instead of hanging it.
constexpr int max_rounds = 300;

// Owns what the test's service, client and subscription depend on: context, node and clock. The
// test must finish its own entities before it ends, because TearDown finishes the node and clock
// they were created with.
class ServiceIntrospection : public ::testing::Test
{
protected:
  void SetUp() override
  {
    allocator_ = rcl_get_default_allocator();
    rcl_init_options_t options = rcl_get_zero_initialized_init_options();
    RCL_OK(rcl_init_options_init(&options, allocator_));
    RCL_OK(rcl_init(0, nullptr, &options, &context_));
    // rcl_init keeps its own copy of the options in the context, so they can be released straight
    // away.
    RCL_OK(rcl_init_options_fini(&options));
    rcl_node_options_t node_options = rcl_node_get_default_options();
    RCL_OK(rcl_node_init(&node_, "introspection_test", "/", &context_, &node_options));
    RCL_OK(rcl_clock_init(RCL_SYSTEM_TIME, &clock_, &allocator_));
  }

  // The context goes last: the node needs it, and it must be shut down before it can be finished.
  // These are non-fatal checks, so one failing step does not skip the others.
  void TearDown() override
  {
    EXPECT_EQ(rcl_clock_fini(&clock_), RCL_RET_OK);
    EXPECT_EQ(rcl_node_fini(&node_), RCL_RET_OK);
    EXPECT_EQ(rcl_shutdown(&context_), RCL_RET_OK);
    EXPECT_EQ(rcl_context_fini(&context_), RCL_RET_OK);
  }

  rcl_allocator_t allocator_;
  rcl_context_t context_ = rcl_get_zero_initialized_context();
  rcl_node_t node_ = rcl_get_zero_initialized_node();
  rcl_clock_t clock_;
};

TEST_F(ServiceIntrospection, EventsCarryTheRequestAndTheResponse)
{
  const rosidl_service_type_support_t * ts =
    rosidl_typesupport_cpp::get_service_type_support_handle<Srv>();
  // The client library builds events with the functions in this handle: ours, not a copy of the
  // runtime's template instantiated in some other library.
  Dl_info where{};
  // dladdr returns 0 on failure, otherwise it fills in the library file that holds the address.
  ASSERT_NE(dladdr(reinterpret_cast<void *>(ts->event_message_create_handle_function), &where), 0);
  EXPECT_NE(std::string(where.dli_fname).find("libbrivel_msgs__rosidl_typesupport_cpp.so"),
    std::string::npos) << where.dli_fname;

  rcl_service_t service = rcl_get_zero_initialized_service();
  rcl_service_options_t service_options = rcl_service_get_default_options();
  RCL_OK(rcl_service_init(&service, &node_, ts, service_name, &service_options));
  // With contents on, events carry the request or response as well as the info; with metadata
  // only, both sequences would be empty. Only the service is configured, not the client, so one
  // call yields two events: request received and response sent.
  RCL_OK(rcl_service_configure_service_introspection(&service, &node_, &clock_, ts,
    rcl_publisher_get_default_options(), RCL_SERVICE_INTROSPECTION_CONTENTS));

  rcl_client_t client = rcl_get_zero_initialized_client();
  rcl_client_options_t client_options = rcl_client_get_default_options();
  RCL_OK(rcl_client_init(&client, &node_, ts, service_name, &client_options));

  rcl_subscription_t events = rcl_get_zero_initialized_subscription();
  rcl_subscription_options_t subscription_options = rcl_subscription_get_default_options();
  const std::string event_topic = std::string(service_name) + "/_service_event";
  RCL_OK(rcl_subscription_init(&events, &node_,
    rosidl_typesupport_cpp::get_message_type_support_handle<Srv::Event>(), event_topic.c_str(),
    &subscription_options));

  // Events are volatile: the subscription must have matched before the first one is published.
  bool ready = false;
  // Up to 300 rounds of 100 ms, about 30 seconds. Both conditions must hold in the same round: the
  // event publisher is matched and the client sees the service.
  for (int round = 0; round < max_rounds && !ready; ++round) {
    size_t publishers = 0;
    bool available = false;
    RCL_OK(rcl_subscription_get_publisher_count(&events, &publishers));
    RCL_OK(rcl_service_server_is_available(&node_, &client, &available));
    ready = publishers > 0 && available;
    if (!ready) {std::this_thread::sleep_for(std::chrono::milliseconds(100));}
  }
  ASSERT_TRUE(ready) << "event publisher or service not discovered";

  Srv::Request request;
  request.firmware = "/firmware/body-controller-2.7.1.bin";
  int64_t sequence = 0;
  // Fills in the sequence number of this call, which both events must repeat.
  RCL_OK(rcl_send_request(&client, &request, &sequence));

  rcl_wait_set_t wait_set = rcl_get_zero_initialized_wait_set();
  // Room for one subscription, one client and one service; the zeros are guard conditions, timers
  // and events.
  RCL_OK(rcl_wait_set_init(&wait_set, 1, 0, 0, 1, 1, 0, &context_, allocator_));
  std::vector<Srv::Event> received;
  bool answered = false;
  // One thread plays both service and client, so the loop ends only when both events are in and
  // the client has its response, or the rounds run out.
  for (int round = 0; round < max_rounds && (received.size() < 2 || !answered); ++round) {
    // rcl_wait sets the entries that are not ready to null, so the set has to be cleared and
    // filled again before each wait.
    RCL_OK(rcl_wait_set_clear(&wait_set));
    RCL_OK(rcl_wait_set_add_subscription(&wait_set, &events, nullptr));
    RCL_OK(rcl_wait_set_add_client(&wait_set, &client, nullptr));
    RCL_OK(rcl_wait_set_add_service(&wait_set, &service, nullptr));
    const rcl_ret_t ret = rcl_wait(&wait_set, RCL_MS_TO_NS(100));
    if (ret == RCL_RET_TIMEOUT) {continue;}
    RCL_OK(ret);
    // A slot that is still non-null after the wait is ready. Taking may yield nothing all the
    // same; the next round then tries again.
    if (wait_set.services[0]) {
      rmw_service_info_t header;
      Srv::Request taken;
      if (rcl_take_request_with_info(&service, &header, &taken) == RCL_RET_OK) {
        Srv::Response response;
        // Built from the request as received, so the final text proves that the firmware path
        // reached the service.
        response.version = "2.7.1 (was " + taken.firmware + ")";
        // The request id from the taken header routes the response to the waiting client and ties
        // it to its call.
        RCL_OK(rcl_send_response(&service, &header.request_id, &response));
      }
    }
    if (wait_set.clients[0]) {
      rmw_service_info_t header;
      Srv::Response taken;
      // Once answered, the short circuit skips further takes and the flag stays true.
      answered = answered || rcl_take_response_with_info(&client, &header, &taken) == RCL_RET_OK;
    }
    if (wait_set.subscriptions[0]) {
      Srv::Event event;
      if (rcl_take(&events, &event, nullptr, nullptr) == RCL_RET_OK) {
        received.push_back(event);
      }
    }
  }
  RCL_OK(rcl_wait_set_fini(&wait_set));

  EXPECT_TRUE(answered);
  ASSERT_EQ(received.size(), 2u);
  const Srv::Event * request_event = nullptr;
  const Srv::Event * response_event = nullptr;
  // Anything that is not a received request lands in the second pointer. Two events of one kind
  // leave the other pointer null and fail below, and the type of the second is checked separately.
  for (const Srv::Event & e : received) {
    (e.info.event_type == EventInfo::REQUEST_RECEIVED ? request_event : response_event) = &e;
  }
  ASSERT_NE(request_event, nullptr);
  ASSERT_NE(response_event, nullptr);
  EXPECT_EQ(response_event->info.event_type, EventInfo::RESPONSE_SENT);
  EXPECT_EQ(request_event->info.sequence_number, sequence);
  EXPECT_EQ(response_event->info.sequence_number, sequence);
  ASSERT_EQ(request_event->request.size(), 1u);
  EXPECT_EQ(request_event->request[0].firmware, "/firmware/body-controller-2.7.1.bin");
  // Each event carries only its own half of the call: the request event has no response, and the
  // response event has no request.
  EXPECT_TRUE(request_event->response.empty());
  ASSERT_EQ(response_event->response.size(), 1u);
  EXPECT_EQ(response_event->response[0].version,
    "2.7.1 (was /firmware/body-controller-2.7.1.bin)");
  EXPECT_TRUE(response_event->request.empty());

  // These must be finished while the node is still valid, so before TearDown runs.
  EXPECT_EQ(rcl_subscription_fini(&events, &node_), RCL_RET_OK);
  EXPECT_EQ(rcl_client_fini(&client, &node_), RCL_RET_OK);
  EXPECT_EQ(rcl_service_fini(&service, &node_), RCL_RET_OK);
}

}  // namespace
