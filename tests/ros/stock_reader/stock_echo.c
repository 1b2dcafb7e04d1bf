// stock_echo: a C node on rcl as the ROS 2 tutorials write one. It publishes stock_msgs/Readings
// on the topic named by its argument and takes them back through a subscription of its own, over
// the middleware, then prints what it took and shuts everything down in order.
// Usage: stock_echo TOPIC
#include <stdio.h>

#include "rcl/error_handling.h"
#include "rcl/rcl.h"
#include "rosidl_runtime_c/string_functions.h"

#include "stock_msgs/msg/readings.h"

// Sends a message to itself: main owns the context, and echo creates the node, publisher and
// subscription on it, publishes until a copy returns, prints that copy and finalizes what it made.
// CHECK evaluates its call once, prints the call's own text on failure and returns 1 from the
// enclosing function, so it fits only functions that return int. main shuts the context down after
// echo returns, whether or not a message came back, and passes echo's status on.
#define CHECK(call) \
  do { \
    rcl_ret_t ret_ = (call); \
    if (ret_ != RCL_RET_OK) { \
      fprintf(stderr, "stock_echo: %s: %s\n", #call, rcl_get_error_string().str); \
      return 1; \
    } \
  } while (0)

static int echo(rcl_context_t * context, const char * topic)
{
  rcl_node_t node = rcl_get_zero_initialized_node();
  rcl_node_options_t node_options = rcl_node_get_default_options();
  CHECK(rcl_node_init(&node, "stock_echo", "", context, &node_options));
  printf("node %s\n", rcl_node_get_fully_qualified_name(&node));

  const rosidl_message_type_support_t * type = ROSIDL_GET_MSG_TYPE_SUPPORT(stock_msgs, msg, Readings);
  rcl_publisher_t publisher = rcl_get_zero_initialized_publisher();
  rcl_publisher_options_t publisher_options = rcl_publisher_get_default_options();
  CHECK(rcl_publisher_init(&publisher, &node, type, topic, &publisher_options));
  rcl_subscription_t subscription = rcl_get_zero_initialized_subscription();
  rcl_subscription_options_t subscription_options = rcl_subscription_get_default_options();
  CHECK(rcl_subscription_init(&subscription, &node, type, topic, &subscription_options));
  printf("topic %s\n", rcl_publisher_get_topic_name(&publisher));

  stock_msgs__msg__Readings sent;
  stock_msgs__msg__Readings taken;
  // Init leaves the readings sequence empty, so it is then given one element for sent. taken needs
  // no elements, because the take sizes its sequence.
  if (!stock_msgs__msg__Readings__init(&sent) || !stock_msgs__msg__Readings__init(&taken) ||
    !stock_msgs__msg__Reading__Sequence__init(&sent.readings, 1))
  {
    fprintf(stderr, "stock_echo: cannot allocate a Readings\n");
    return 1;
  }
  // With these values a successful round trip prints "took knee 42 2.5".
  rosidl_runtime_c__String__assign(&sent.readings.data[0].sensor, "knee");
  sent.readings.data[0].stamp.sec = 42;
  sent.readings.data[0].values[1] = 2.5;

  rcl_wait_set_t wait_set = rcl_get_zero_initialized_wait_set();
  CHECK(rcl_wait_set_init(&wait_set, 1, 0, 0, 0, 0, 0, context, rcl_get_default_allocator()));
  // The subscription matches the publisher some time after both exist, and a message published
  // before that is not delivered: publish again until one comes back.
  int received = 0;
  // Each attempt waits up to 100 ms, so 200 attempts give up after about 20 s.
  for (int attempt = 0; attempt < 200 && !received; ++attempt) {
    CHECK(rcl_publish(&publisher, &sent, NULL));
    // rcl_wait nulls entries that are not ready, so the subscription is added again on each
    // attempt.
    CHECK(rcl_wait_set_clear(&wait_set));
    CHECK(rcl_wait_set_add_subscription(&wait_set, &subscription, NULL));
    rcl_ret_t waited = rcl_wait(&wait_set, RCL_MS_TO_NS(100));
    if (waited == RCL_RET_TIMEOUT) {
      continue;
    }
    CHECK(waited);
    rcl_ret_t took = rcl_take(&subscription, &taken, NULL, NULL);
    // A wake-up with nothing to take counts as a failed attempt, not as an error.
    if (took == RCL_RET_SUBSCRIPTION_TAKE_FAILED) {
      continue;
    }
    CHECK(took);
    received = 1;
  }
  if (!received) {
    fprintf(stderr, "stock_echo: nothing came back on %s\n", topic);
    return 1;
  }
  for (size_t i = 0; i < taken.readings.size; ++i) {
    const stock_msgs__msg__Reading * r = &taken.readings.data[i];
    printf("took %s %d %g\n", r->sensor.data, (int)r->stamp.sec, r->values[1]);
  }

  stock_msgs__msg__Readings__fini(&sent);
  stock_msgs__msg__Readings__fini(&taken);
  // The wait set, subscription and publisher go before the node they depend on, and the node
  // before main shuts down the context.
  CHECK(rcl_wait_set_fini(&wait_set));
  CHECK(rcl_subscription_fini(&subscription, &node));
  CHECK(rcl_publisher_fini(&publisher, &node));
  CHECK(rcl_node_fini(&node));
  return 0;
}

int main(int argc, char ** argv)
{
  // Wrong usage exits with 2, which sets it apart from the 1 of a runtime failure.
  if (argc != 2) {
    fprintf(stderr, "usage: stock_echo TOPIC\n");
    return 2;
  }
  rcl_init_options_t init_options = rcl_get_zero_initialized_init_options();
  rcl_context_t context = rcl_get_zero_initialized_context();
  CHECK(rcl_init_options_init(&init_options, rcl_get_default_allocator()));
  // No arguments are passed to rcl, so the topic is not parsed as a ROS option.
  CHECK(rcl_init(0, NULL, &init_options, &context));
  int status = echo(&context, argv[1]);
  CHECK(rcl_shutdown(&context));
  CHECK(rcl_context_fini(&context));
  CHECK(rcl_init_options_fini(&init_options));
  if (status == 0) {
    printf("shut down\n");
  }
  return status;
}
