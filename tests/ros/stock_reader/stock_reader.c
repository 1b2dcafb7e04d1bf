// stock_reader: fills a stock_msgs/Readings through the generated C functions, then prints, from
// the introspection type support that the C dispatch library hands out for Reading, one line per
// member (name, type id, array size) and the filled values as the message holds them.
#include <stdio.h>

#include "rosidl_runtime_c/string_functions.h"
#include "rosidl_typesupport_introspection_c/identifier.h"
#include "rosidl_typesupport_introspection_c/message_introspection.h"

#include "stock_msgs/msg/reading.h"
#include "stock_msgs/msg/readings.h"

int main(void)
{
  const rosidl_message_type_support_t * handle = get_message_typesupport_handle(
    ROSIDL_GET_MSG_TYPE_SUPPORT(stock_msgs, msg, Reading),
    rosidl_typesupport_introspection_c__identifier);
  if (handle == NULL) {
    fprintf(stderr, "stock_reader: no introspection type support for Reading\n");
    return 1;
  }
  const rosidl_typesupport_introspection_c__MessageMembers * members = handle->data;
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    const rosidl_typesupport_introspection_c__MessageMember * m = &members->members_[i];
    printf("member %s %u %zu\n", m->name_, (unsigned)m->type_id_, m->array_size_);
  }

  stock_msgs__msg__Readings * readings = stock_msgs__msg__Readings__create();
  if (readings == NULL || !stock_msgs__msg__Reading__Sequence__init(&readings->readings, 2)) {
    fprintf(stderr, "stock_reader: cannot allocate a Readings\n");
    return 1;
  }
  for (size_t i = 0; i < readings->readings.size; ++i) {
    stock_msgs__msg__Reading * r = &readings->readings.data[i];
    rosidl_runtime_c__String__assign(&r->sensor, i == 0 ? "left" : "right");
    r->stamp.sec = (int32_t)(10 + i);
    r->values[2] = 0.5 * (double)(i + 1);
  }
  for (size_t i = 0; i < readings->readings.size; ++i) {
    const stock_msgs__msg__Reading * r = &readings->readings.data[i];
    printf("reading %s %d %g\n", r->sensor.data, (int)r->stamp.sec, r->values[2]);
  }
  stock_msgs__msg__Readings__destroy(readings);
  return 0;
}
