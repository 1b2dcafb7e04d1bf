// brivel_road: the C and C++ roads of every brivel_msgs message through rcl, with no client
// library on top. For each message type it takes what arrives on /brivel_road/in/<type> twice,
// once through the C dispatch handle and once through the C++ one, and publishes each copy back
// through the same handle on /brivel_road/c/<type> and /brivel_road/cpp/<type>. It also serves
// PlanJointTraj through the C++ service handle with introspection set to contents.
// It prints "ready" once everything exists and runs until its standard input closes (or 120 s).
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rcl/error_handling.h"
#include "rcl/rcl.h"
#include "rcl/service_introspection.h"
#include "rosidl_typesupport_cpp/message_type_support.hpp"
#include "rosidl_typesupport_cpp/service_type_support.hpp"

#include "brivel_road_includes.h"  // every message header of the package, C and C++

namespace {

// Keeps one Road per message type and language in a vector and serves them all, plus one service,
// from a single wait loop. open_roads builds the vector from brivel_msgs.def, and subscriptions
// join the wait set in that order, so a ready index there picks the road for echo. The two roads
// of a type subscribe to the same topic separately, and each takes its own copy into its own
// message. Requests go through answer, which gets its reply from plan. A Road releases nothing by
// itself, so main closes each one while the node is still valid.
constexpr auto kLifetime = std::chrono::seconds(120);
constexpr auto kMatchWait = std::chrono::seconds(10);

void check(rcl_ret_t ret, const char * what)
{
  if (ret != RCL_RET_OK) {
    std::fprintf(stderr, "brivel_road: %s failed: %s\n", what, rcl_get_error_string().str);
    std::exit(1);
  }
}

// Keep-all history with reliable delivery, so a burst of samples is not cut to the default depth
// while echo waits for a subscriber. Durability stays at the default, which is why echo has to
// wait at all.
rmw_qos_profile_t reliable_keep_all()
{
  rmw_qos_profile_t qos = rmw_qos_profile_default;
  qos.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
  qos.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
  return qos;
}

// One road of one type: a subscription and a publisher on one dispatch handle, and the message
// (of that handle's language) that every take fills and every publish sends.
struct Road
{
  std::string type;
  // Either "c" or "cpp", and also a part of the output topic name, so changing the text moves the
  // topic.
  const char * language;
  rcl_subscription_t subscription = rcl_get_zero_initialized_subscription();
  rcl_publisher_t publisher = rcl_get_zero_initialized_publisher();
  void * message = nullptr;          // owned; freed by destroy
  // Must undo the way message was made: the generated C destroy function for a C message, delete
  // of the same type for a C++ one. The void pointer carries no type, so a wrong pairing would
  // compile.
  void (* destroy)(void *) = nullptr;
};

template<typename CppMessage>
void * cpp_create() {return new CppMessage();}

// CppMessage must be the type given to cpp_create, because the cast is what makes delete run the
// right destructor.
template<typename CppMessage>
void cpp_destroy(void * message) {delete static_cast<CppMessage *>(message);}

// The handle must be for the same language and type as road.message: rcl takes and publishes
// through a void pointer and cannot notice a mismatch. road.language must be set already, as it
// forms the output topic; "cpp" with "motor_status" gives /brivel_road/cpp/motor_status.
void open_road(
  Road & road, rcl_node_t * node, const rosidl_message_type_support_t * handle,
  const std::string & snake)
{
  auto sub_options = rcl_subscription_get_default_options();
  sub_options.qos = reliable_keep_all();
  check(rcl_subscription_init(&road.subscription, node, handle,
    ("/brivel_road/in/" + snake).c_str(), &sub_options), "rcl_subscription_init");
  auto pub_options = rcl_publisher_get_default_options();
  pub_options.qos = reliable_keep_all();
  check(rcl_publisher_init(&road.publisher, node, handle,
    ("/brivel_road/" + std::string(road.language) + "/" + snake).c_str(), &pub_options),
    "rcl_publisher_init");
}

// Call once per road and before the node is finalized. The message pointer is left as it was, so
// the road must not be used afterwards.
void close_road(Road & road, rcl_node_t * node)
{
  check(rcl_subscription_fini(&road.subscription, node), "rcl_subscription_fini");
  check(rcl_publisher_fini(&road.publisher, node), "rcl_publisher_fini");
  road.destroy(road.message);
}

// Growing the vector moves roads whose rcl entities are already live. This works because the rcl
// structs hold pointers to their state and Road has no destructor; one that finalized its entities
// would break it.
std::vector<Road> open_roads(rcl_node_t * node)
{
  std::vector<Road> roads;
// Each BRIVEL_MSG entry in the included list expands to two roads, C first and then C++. Type is
// pasted into the generated C names and used as the C++ class, while snake only forms the topic
// names, so both must name the same message.
#define BRIVEL_MSG(Type, snake) \
  roads.push_back(Road{#Type, "c"}); \
  roads.back().message = brivel_msgs__msg__ ## Type ## __create(); \
  roads.back().destroy = [](void * m) { \
      brivel_msgs__msg__ ## Type ## __destroy(static_cast<brivel_msgs__msg__ ## Type *>(m)); \
    }; \
  open_road(roads.back(), node, \
    rosidl_typesupport_c__get_message_type_support_handle__brivel_msgs__msg__ ## Type(), #snake); \
  roads.push_back(Road{#Type, "cpp"}); \
  roads.back().message = cpp_create<brivel_msgs::msg::Type>(); \
  roads.back().destroy = &cpp_destroy<brivel_msgs::msg::Type>; \
  open_road(roads.back(), node, \
    rosidl_typesupport_cpp::get_message_type_support_handle<brivel_msgs::msg::Type>(), #snake);
#include "brivel_msgs.def"
  return roads;
}

// Checks for a matched subscription every 10 ms and gives up after kMatchWait. The caller's loop
// stands still meanwhile, so other roads and the service wait too.
bool wait_for_subscriber(const rcl_publisher_t * publisher)
{
  const auto end = std::chrono::steady_clock::now() + kMatchWait;
  size_t count = 0;
  while (std::chrono::steady_clock::now() < end) {
    check(rcl_publisher_get_subscription_count(publisher, &count), "subscription count");
    if (count > 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Handles at most one sample per call. The road's message is reused by each take, so its content
// is valid only until the next one.
void echo(Road & road)
{
  rmw_message_info_t info = rmw_get_zero_initialized_message_info();
  rcl_ret_t ret = rcl_take(&road.subscription, road.message, &info, nullptr);
  if (ret == RCL_RET_SUBSCRIPTION_TAKE_FAILED) {
    return;
  }
  check(ret, "rcl_take");
  // Without a subscriber the sample taken is dropped with a note on standard error, and the
  // program goes on.
  if (!wait_for_subscriber(&road.publisher)) {
    std::fprintf(stderr, "brivel_road: nobody subscribed to the %s echo of %s\n",
      road.language, road.type.c_str());
    return;
  }
  check(rcl_publish(&road.publisher, road.message, nullptr), "rcl_publish");
  std::printf("echo %s %s\n", road.language, road.type.c_str());
  std::fflush(stdout);
}

using PlanJointTraj = brivel_msgs::srv::PlanJointTraj;

// The answer depends on every part of the request the test can check cheaply.
PlanJointTraj::Response plan(const PlanJointTraj::Request & request)
{
  PlanJointTraj::Response response;
  // The result is one byte, so the count wraps: 300 positions give 44, and 256 give 0.
  response.result = static_cast<uint8_t>(request.positions.size() % 256);
  // For group "arm", two velocities and points equal to 5 the message is "arm 2 5".
  response.message = request.group + " " + std::to_string(request.velocities.size()) + " " +
    std::to_string(request.points);
  return response;
}

void answer(rcl_service_t * service)
{
  rmw_service_info_t header;
  PlanJointTraj::Request request;
  rcl_ret_t ret = rcl_take_request_with_info(service, &header, &request);
  if (ret == RCL_RET_SERVICE_TAKE_FAILED) {
    return;
  }
  check(ret, "rcl_take_request_with_info");
  PlanJointTraj::Response response = plan(request);
  check(rcl_send_response(service, &header.request_id, &response), "rcl_send_response");
  std::printf("answered PlanJointTraj\n");
  std::fflush(stdout);
}

// Does not block: no pending input, or a poll error, counts as open. Pending bytes are discarded,
// and end of file or a read error returns false.
bool stdin_open()
{
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, 1, 0) <= 0) {
    return true;
  }
  char buffer[256];
  return read(STDIN_FILENO, buffer, sizeof buffer) > 0;
}

}  // namespace

int main(int argc, char ** argv)
{
  rcl_allocator_t allocator = rcl_get_default_allocator();
  rcl_init_options_t init_options = rcl_get_zero_initialized_init_options();
  check(rcl_init_options_init(&init_options, allocator), "rcl_init_options_init");
  rcl_context_t context = rcl_get_zero_initialized_context();
  check(rcl_init(argc, argv, &init_options, &context), "rcl_init");
  rcl_node_t node = rcl_get_zero_initialized_node();
  rcl_node_options_t node_options = rcl_node_get_default_options();
  check(rcl_node_init(&node, "brivel_road", "", &context, &node_options), "rcl_node_init");

  std::vector<Road> roads = open_roads(&node);

  const rosidl_service_type_support_t * service_handle =
    rosidl_typesupport_cpp::get_service_type_support_handle<PlanJointTraj>();
  rcl_service_t service = rcl_get_zero_initialized_service();
  rcl_service_options_t service_options = rcl_service_get_default_options();
  check(rcl_service_init(&service, &node, service_handle, "/brivel_road/plan_joint_traj",
    &service_options), "rcl_service_init");
  // The introspection events take their time stamps from this clock, so it has to outlive the
  // service; the shutdown below finalizes the service first.
  rcl_clock_t clock;
  check(rcl_clock_init(RCL_SYSTEM_TIME, &clock, &allocator), "rcl_clock_init");
  // Transient local: a subscriber that matches late still gets every event.
  rcl_publisher_options_t event_options = rcl_publisher_get_default_options();
  event_options.qos = reliable_keep_all();
  event_options.qos.durability = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
  check(rcl_service_configure_service_introspection(&service, &node, &clock, service_handle,
    event_options, RCL_SERVICE_INTROSPECTION_CONTENTS), "configure introspection");

  rcl_wait_set_t wait_set = rcl_get_zero_initialized_wait_set();
  // Room for one subscription per road and one service; the loop adds exactly that many on each
  // pass.
  check(rcl_wait_set_init(&wait_set, roads.size(), 0, 0, 0, 1, 0, &context, allocator),
    "rcl_wait_set_init");
  std::printf("ready %zu roads\n", roads.size());
  std::fflush(stdout);

  const auto end = std::chrono::steady_clock::now() + kLifetime;
  while (std::chrono::steady_clock::now() < end && stdin_open()) {
    // rcl_wait replaces entries that are not ready with null, so the set has to be rebuilt for
    // each wait.
    check(rcl_wait_set_clear(&wait_set), "rcl_wait_set_clear");
    for (Road & road : roads) {
      check(rcl_wait_set_add_subscription(&wait_set, &road.subscription, nullptr),
        "rcl_wait_set_add_subscription");
    }
    check(rcl_wait_set_add_service(&wait_set, &service, nullptr), "rcl_wait_set_add_service");
    rcl_ret_t ret = rcl_wait(&wait_set, RCL_MS_TO_NS(100));
    if (ret == RCL_RET_TIMEOUT) {
      continue;
    }
    check(ret, "rcl_wait");
    // Index i matches roads[i] only because the subscriptions were added in vector order after the
    // clear.
    for (size_t i = 0; i < roads.size(); ++i) {
      if (wait_set.subscriptions[i]) {
        echo(roads[i]);
      }
    }
    if (wait_set.services[0]) {
      answer(&service);
    }
  }

  // Allows each publisher up to 2 s to have its samples acknowledged before it is destroyed, so
  // several silent subscribers can add up to a longer exit.
  for (Road & road : roads) {
    if (rcl_publisher_wait_for_all_acked(&road.publisher, RCL_MS_TO_NS(2000)) != RCL_RET_OK) {
      std::fprintf(stderr, "brivel_road: %s echo of %s not acknowledged\n", road.language,
        road.type.c_str());
      // Clears the stored error so that it does not linger into the checked calls that follow.
      rcl_reset_error();
    }
    close_road(road, &node);
  }
  check(rcl_wait_set_fini(&wait_set), "rcl_wait_set_fini");
  check(rcl_service_fini(&service, &node), "rcl_service_fini");
  check(rcl_clock_fini(&clock), "rcl_clock_fini");
  check(rcl_node_fini(&node), "rcl_node_fini");
  check(rcl_shutdown(&context), "rcl_shutdown");
  check(rcl_context_fini(&context), "rcl_context_fini");
  check(rcl_init_options_fini(&init_options), "rcl_init_options_fini");
  return 0;
}
