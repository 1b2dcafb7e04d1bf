// ankle_echo: the C side of the nested-types round trip. Takes every AnkleState on /ankle/in and
// publishes it back on /ankle/out; serves /ankle/set_ankle, answering with the request's cranks
// (positions negated), whether there were two, and "<side>:<name>,<name>". Prints "ready" once
// everything exists and runs until its standard input closes (or 120 s).
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "rcl/error_handling.h"
#include "rcl/rcl.h"
#include "rosidl_runtime_c/string_functions.h"

#include "ankle_msgs/msg/ankle_state.h"
#include "ankle_msgs/srv/set_ankle.h"
#include "brivel_msgs/msg/motor_status.h"

// Runs one subscription, one publisher and one service from a single-threaded loop in main, which
// waits at most 100 ms at a time and hands a ready subscription to echo and a ready service to
// answer. Each handler takes at most one item per pass and treats an empty take as nothing to do.
// All entities exist before the ready line is printed, and main finalizes them in reverse order of
// creation. check turns an unexpected rcl result into exit status 1, so the code after it can
// count on success.
static void check(rcl_ret_t ret, const char * what)
{
  if (ret != RCL_RET_OK) {
    fprintf(stderr, "ankle_echo: %s failed: %s\n", what, rcl_get_error_string().str);
    exit(1);
  }
}

// Monotonic time in seconds, so deadlines built from it do not move when the system clock is set.
// Only differences between two readings mean anything.
static double now(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// Polls with a zero timeout so the main loop is not held up. Nothing pending counts as open, and
// so does a poll error. Pending bytes are read and thrown away; a read of 0 bytes (end of file) or
// a read error returns 0 and ends the loop.
static int stdin_open(void)
{
  struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, 1, 0) <= 0) {
    return 1;
  }
  char buffer[256];
  return read(STDIN_FILENO, buffer, sizeof buffer) > 0;
}

static void echo(rcl_subscription_t * subscription, rcl_publisher_t * publisher)
{
  ankle_msgs__msg__AnkleState * state = ankle_msgs__msg__AnkleState__create();
  rmw_message_info_t info = rmw_get_zero_initialized_message_info();
  rcl_ret_t ret = rcl_take(subscription, state, &info, NULL);
  // A ready subscription may still have nothing to take. That result is skipped here, since check
  // would end the process on it.
  if (ret != RCL_RET_SUBSCRIPTION_TAKE_FAILED) {
    check(ret, "rcl_take");
    size_t subscribers = 0;
    // The publisher's durability is volatile, so a subscriber that matches after the publish would
    // miss the message. Wait up to 10 s for a first match, and publish at the deadline in either
    // case. The service is not answered during this wait.
    const double end = now() + 10.0;
    while (subscribers == 0 && now() < end) {
      check(rcl_publisher_get_subscription_count(publisher, &subscribers), "subscription count");
      usleep(10000);
    }
    check(rcl_publish(publisher, state, NULL), "rcl_publish");
    printf("echo AnkleState\n");
    fflush(stdout);
  }
  ankle_msgs__msg__AnkleState__destroy(state);
}

static void answer(rcl_service_t * service)
{
  ankle_msgs__srv__SetAnkle_Request request;
  ankle_msgs__srv__SetAnkle_Response response;
  // Both structs sit on the stack but own heap strings and sequences, so they are initialized
  // before the take and finalized on both paths, taken or not.
  ankle_msgs__srv__SetAnkle_Request__init(&request);
  ankle_msgs__srv__SetAnkle_Response__init(&response);
  rmw_service_info_t header;
  rcl_ret_t ret = rcl_take_request_with_info(service, &header, &request);
  if (ret != RCL_RET_SERVICE_TAKE_FAILED) {
    check(ret, "rcl_take_request_with_info");
    const brivel_msgs__msg__MotorStatus__Sequence * cranks = &request.cranks;
    response.accepted = cranks->size == 2;
    char summary[128];
    int length = snprintf(summary, sizeof summary, "%s:", request.side.data);
    // snprintf returns the length the whole text needs, so length can pass the buffer size. The
    // loop condition then stops before the offset leaves the buffer and the remaining size wraps
    // around. For side "left" and cranks "a" and "b", length goes 5, 6, 8; a longer list is cut
    // but stays terminated.
    for (size_t i = 0; i < cranks->size && length > 0 && (size_t)length < sizeof summary; ++i) {
      length += snprintf(summary + length, sizeof summary - (size_t)length, "%s%s",
        i ? "," : "", cranks->data[i].name.data);
    }
    // Both calls copy deeply, so the response shares no memory with the request and each can be
    // finalized by itself.
    if (!rosidl_runtime_c__String__assign(&response.summary, summary) ||
      !brivel_msgs__msg__MotorStatus__Sequence__copy(cranks, &response.cranks))
    {
      fprintf(stderr, "ankle_echo: out of memory\n");
      exit(1);
    }
    for (size_t i = 0; i < response.cranks.size; ++i) {
      response.cranks.data[i].position = -response.cranks.data[i].position;
    }
    // The request id from the header tells the middleware which client call this response belongs
    // to.
    check(rcl_send_response(service, &header.request_id, &response), "rcl_send_response");
    printf("answered SetAnkle\n");
    fflush(stdout);
  }
  ankle_msgs__srv__SetAnkle_Request__fini(&request);
  ankle_msgs__srv__SetAnkle_Response__fini(&response);
}

int main(int argc, char ** argv)
{
  rcl_allocator_t allocator = rcl_get_default_allocator();
  rcl_init_options_t init_options = rcl_get_zero_initialized_init_options();
  check(rcl_init_options_init(&init_options, allocator), "rcl_init_options_init");
  rcl_context_t context = rcl_get_zero_initialized_context();
  check(rcl_init(argc, (const char * const *)argv, &init_options, &context), "rcl_init");
  rcl_node_t node = rcl_get_zero_initialized_node();
  rcl_node_options_t node_options = rcl_node_get_default_options();
  check(rcl_node_init(&node, "ankle_echo", "", &context, &node_options), "rcl_node_init");

  rmw_qos_profile_t qos = rmw_qos_profile_default;
  // Keep-all history stops samples from being dropped at the default queue depth while echo
  // blocks. The same profile serves both the subscription and the publisher.
  qos.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
  qos.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
  const rosidl_message_type_support_t * state_type =
    ROSIDL_GET_MSG_TYPE_SUPPORT(ankle_msgs, msg, AnkleState);
  rcl_subscription_t subscription = rcl_get_zero_initialized_subscription();
  rcl_subscription_options_t sub_options = rcl_subscription_get_default_options();
  sub_options.qos = qos;
  check(rcl_subscription_init(&subscription, &node, state_type, "/ankle/in", &sub_options),
    "rcl_subscription_init");
  rcl_publisher_t publisher = rcl_get_zero_initialized_publisher();
  rcl_publisher_options_t pub_options = rcl_publisher_get_default_options();
  pub_options.qos = qos;
  check(rcl_publisher_init(&publisher, &node, state_type, "/ankle/out", &pub_options),
    "rcl_publisher_init");
  rcl_service_t service = rcl_get_zero_initialized_service();
  rcl_service_options_t service_options = rcl_service_get_default_options();
  check(rcl_service_init(&service, &node, ROSIDL_GET_SRV_TYPE_SUPPORT(ankle_msgs, srv, SetAnkle),
    "/ankle/set_ankle", &service_options), "rcl_service_init");

  rcl_wait_set_t wait_set = rcl_get_zero_initialized_wait_set();
  // The capacities are one subscription and one service; adding another entity in the loop needs a
  // larger count here.
  check(rcl_wait_set_init(&wait_set, 1, 0, 0, 0, 1, 0, &context, allocator), "rcl_wait_set_init");
  printf("ready\n");
  fflush(stdout);

  const double end = now() + 120.0;
  while (now() < end && stdin_open()) {
    // rcl_wait sets the entries that are not ready to NULL, so the set is cleared and filled again
    // before each wait. Otherwise an entity that was idle once would no longer be watched.
    check(rcl_wait_set_clear(&wait_set), "rcl_wait_set_clear");
    check(rcl_wait_set_add_subscription(&wait_set, &subscription, NULL), "add subscription");
    check(rcl_wait_set_add_service(&wait_set, &service, NULL), "add service");
    rcl_ret_t ret = rcl_wait(&wait_set, RCL_MS_TO_NS(100));
    if (ret == RCL_RET_TIMEOUT) {
      continue;
    }
    check(ret, "rcl_wait");
    if (wait_set.subscriptions[0]) {
      echo(&subscription, &publisher);
    }
    if (wait_set.services[0]) {
      answer(&service);
    }
  }

  // Gives reliable delivery up to 2 s to finish before the publisher goes away. A failure here
  // does not change the exit status; only the stored error is cleared.
  if (rcl_publisher_wait_for_all_acked(&publisher, RCL_MS_TO_NS(2000)) != RCL_RET_OK) {
    rcl_reset_error();
  }
  // The entities need a valid node to be finalized, and the context must be shut down before
  // rcl_context_fini accepts it.
  check(rcl_wait_set_fini(&wait_set), "rcl_wait_set_fini");
  check(rcl_service_fini(&service, &node), "rcl_service_fini");
  check(rcl_publisher_fini(&publisher, &node), "rcl_publisher_fini");
  check(rcl_subscription_fini(&subscription, &node), "rcl_subscription_fini");
  check(rcl_node_fini(&node), "rcl_node_fini");
  check(rcl_shutdown(&context), "rcl_shutdown");
  check(rcl_context_fini(&context), "rcl_context_fini");
  check(rcl_init_options_fini(&init_options), "rcl_init_options_fini");
  return 0;
}
