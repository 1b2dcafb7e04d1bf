// brivel_status: the package's second program on rcl, in C: publishes a brivel_msgs/MotorStatus on
// /brivel_status for each "<name> <id>" line of its standard input. Prints "ready" once the
// publisher exists and "sent <n>" when its input ends.
#include <stdio.h>
#include <stdlib.h>

#include "rcl/error_handling.h"
#include "rcl/rcl.h"
#include "rosidl_runtime_c/string_functions.h"

#include "brivel_msgs/msg/motor_status.h"

// Sets up one node with one publisher, then turns pairs read by scanf into messages until a pair
// fails to parse or input ends. One message object is allocated before the loop and reused, so
// fields other than name and id keep their initial values. Setup and publish errors end the
// process through check.
static void check(rcl_ret_t ret, const char * what)
{
  if (ret != RCL_RET_OK) {
    fprintf(stderr, "brivel_status: %s failed: %s\n", what, rcl_get_error_string().str);
    exit(1);
  }
}

int main(int argc, char ** argv)
{
  rcl_init_options_t init_options = rcl_get_zero_initialized_init_options();
  check(rcl_init_options_init(&init_options, rcl_get_default_allocator()), "rcl_init_options_init");
  rcl_context_t context = rcl_get_zero_initialized_context();
  check(rcl_init(argc, (const char * const *)argv, &init_options, &context), "rcl_init");
  rcl_node_t node = rcl_get_zero_initialized_node();
  rcl_node_options_t node_options = rcl_node_get_default_options();
  check(rcl_node_init(&node, "brivel_status", "", &context, &node_options), "rcl_node_init");
  rcl_publisher_t publisher = rcl_get_zero_initialized_publisher();
  rcl_publisher_options_t publisher_options = rcl_publisher_get_default_options();
  check(rcl_publisher_init(&publisher, &node, ROSIDL_GET_MSG_TYPE_SUPPORT(brivel_msgs, msg,
    MotorStatus), "/brivel_status", &publisher_options), "rcl_publisher_init");
  printf("ready\n");
  // Standard output to a pipe is block buffered, so without the flush a waiting parent would not
  // see the line.
  fflush(stdout);

  brivel_msgs__msg__MotorStatus * status = brivel_msgs__msg__MotorStatus__create();
  // Room for the 32 characters that %32s allows and the terminator; change both together.
  char name[33];
  unsigned id = 0;
  int sent = 0;
  while (scanf("%32s %u", name, &id) == 2) {
    rosidl_runtime_c__String__assign(&status->name, name);
    // Keeps the low 16 bits, so an id of 65537 is sent as 1.
    status->id = (uint16_t)id;
    check(rcl_publish(&publisher, status, NULL), "rcl_publish");
    ++sent;
  }
  brivel_msgs__msg__MotorStatus__destroy(status);
  printf("sent %d\n", sent);
  check(rcl_publisher_fini(&publisher, &node), "rcl_publisher_fini");
  check(rcl_node_fini(&node), "rcl_node_fini");
  check(rcl_shutdown(&context), "rcl_shutdown");
  return 0;
}
