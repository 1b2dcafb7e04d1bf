// The bench's own client of ankle_state_publisher, on rcl: publishes MotorStatusMsg at a fixed
// rate (the four cranks along a pose trajectory both ankles take, and other motors, as a whole
// robot's status would hold them), stamped with the system clock when sent, and takes the node's
// JointState in the same loop, subtracting the stamp it carries from the time it arrived: two
// loopback hops and the node's work. Prints one line: sent, answered, latency median / p99 / max.
//
//   ankle_bench_client RATE_HZ SECONDS MOTORS
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ankle_kinematics_core.h"
#include "rcl/error_handling.h"
#include "rcl/rcl.h"
#include "rosidl_typesupport_cpp/message_type_support.hpp"

#include "brivel_msgs/msg/motor_status_msg.hpp"
#include "sensor_msgs/msg/joint_state.hpp"

namespace {

// Ends the process with status 1 and rcl's error text when a call that has to succeed fails;
// nothing is finalised on that way out. The results of rcl_wait and rcl_take are tested where they
// are called instead, because a timeout and an empty queue are ordinary outcomes there.
void check(rcl_ret_t ret, const char* what) {
  if (ret != RCL_RET_OK) {
    std::fprintf(stderr, "ankle_bench_client: %s: %s\n", what, rcl_get_error_string().str);
    std::exit(1);
  }
}

// Nanoseconds on the given clock; only readings of the same clock may be subtracted.
// CLOCK_REALTIME serves the stamps and the latency, CLOCK_MONOTONIC the pacing, which a step of
// the system clock then leaves alone.
std::int64_t now(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Motor positions (both legs' cranks, default mounting) along 1000 poses of a smooth path.
std::vector<std::array<double, 4>> readings() {
  std::vector<std::array<double, 4>> out(1000);
  // Leg 0 is the left one and fills columns 0 and 1, leg 1 fills columns 2 and 3: the order of
  // names in main.
  for (int leg = 0; leg < 2; ++leg) {
    const double lengths[ankle_kinematics::kLengths] = {35, 290, 220, 290, 220, 29.81625};
    const auto g = ankle_kinematics::legGeometry(leg == 0, lengths);
    for (int k = 0; k < 1000; ++k) {
      const double t = 2 * M_PI * k / 1000, phase = leg;
      // Pitch swings between -0.8 and 0.2 rad, roll up to 0.25 rad either way; the right leg runs
      // 1 rad of phase ahead, so the ankles differ at the same k.
      const double q[2] = {-0.3 + 0.5 * std::sin(t + phase), 0.25 * std::sin(1.7 * t + phase)};
      double qP[2];
      std::int32_t status;
      ankle_kinematics::actuatorPositions(g, q, 1, qP, &status);
      out[k][2 * leg] = qP[0], out[k][2 * leg + 1] = qP[1];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ankle_bench_client RATE_HZ SECONDS MOTORS\n");
    return 2;
  }
  const double rate = std::atof(argv[1]), seconds = std::atof(argv[2]);
  const int motors = std::atoi(argv[3]);
  // Negated as a whole so that a NaN from atof is refused too; text that is no number gives 0 and
  // fails the same test. Fewer than four motors could not hold the four cranks.
  if (!(rate > 0 && seconds > 0 && motors >= 4 && motors <= 64)) {
    std::fprintf(stderr, "ankle_bench_client: RATE_HZ and SECONDS positive, MOTORS 4 to 64\n");
    return 2;
  }
  rcl_init_options_t init_options = rcl_get_zero_initialized_init_options();
  check(rcl_init_options_init(&init_options, rcl_get_default_allocator()), "rcl_init_options_init");
  rcl_context_t context = rcl_get_zero_initialized_context();
  check(rcl_init(0, nullptr, &init_options, &context), "rcl_init");
  rcl_node_t node = rcl_get_zero_initialized_node();
  rcl_node_options_t node_options = rcl_node_get_default_options();
  check(rcl_node_init(&node, "ankle_bench_client", "", &context, &node_options), "rcl_node_init");
  rcl_publisher_t pub = rcl_get_zero_initialized_publisher();
  rcl_publisher_options_t pub_options = rcl_publisher_get_default_options();
  check(rcl_publisher_init(&pub, &node,
                           rosidl_typesupport_cpp::get_message_type_support_handle<brivel_msgs::msg::MotorStatusMsg>(),
                           "motor_states", &pub_options),
        "rcl_publisher_init");
  rcl_subscription_t sub = rcl_get_zero_initialized_subscription();
  rcl_subscription_options_t sub_options = rcl_subscription_get_default_options();
  // Room for answers that arrive while the loop is publishing or running late; a short queue would
  // drop them from the figures.
  sub_options.qos.depth = 1000;
  check(rcl_subscription_init(&sub, &node,
                              rosidl_typesupport_cpp::get_message_type_support_handle<sensor_msgs::msg::JointState>(),
                              "joint_states", &sub_options),
        "rcl_subscription_init");
  rcl_wait_set_t ws = rcl_get_zero_initialized_wait_set();
  check(rcl_wait_set_init(&ws, 1, 0, 0, 0, 0, 0, &context, rcl_get_default_allocator()), "rcl_wait_set_init");

  // Until the node is matched both ways, and a little longer for its side of the match.
  for (int k = 0;; ++k) {
    size_t subscribers = 0, publishers = 0;
    check(rcl_publisher_get_subscription_count(&pub, &subscribers), "subscription count");
    check(rcl_subscription_get_publisher_count(&sub, &publishers), "publisher count");
    if (subscribers > 0 && publishers > 0) break;
    // Gives up after 601 pauses of 50 ms, about 30 s.
    if (k > 600) {
      std::fprintf(stderr, "ankle_bench_client: the node did not join the graph\n");
      return 1;
    }
    timespec pause = {0, 50000000};
    nanosleep(&pause, nullptr);
  }
  timespec settle = {1, 0};
  nanosleep(&settle, nullptr);

  const auto positions = readings();
  brivel_msgs::msg::MotorStatusMsg msg;
  const char* names[4] = {"left_crank_1", "left_crank_2", "right_crank_1", "right_crank_2"};
  // The message is filled once; afterwards only the crank positions and the stamp change from send
  // to send.
  msg.status.resize(motors);
  for (int k = 0; k < motors; ++k) {
    auto& s = msg.status[k];
    s.name = k < 4 ? names[k] : "motor_" + std::to_string(k);
    s.id = static_cast<std::uint16_t>(20 + k);
    s.enabled = true;
  }
  // The cranks among the others, not first.
  if (motors > 4) std::rotate(msg.status.begin(), msg.status.begin() + 4, msg.status.begin() + std::min(motors, 12));
  // Finds the cranks again by name after the rotation: with 20 motors they stand at 8 to 11, with
  // 6 at 2 to 5, with 4 still at 0 to 3.
  std::vector<int> crank(4);
  for (int k = 0; k < motors; ++k)
    for (int c = 0; c < 4; ++c)
      if (msg.status[k].name == names[c]) crank[c] = k;

  // Both are truncated: 1000 Hz for 10 s gives 10000 messages, one every 1000000 ns.
  const std::int64_t count = static_cast<std::int64_t>(rate * seconds), period = static_cast<std::int64_t>(1e9 / rate);
  std::vector<double> latency;
  latency.reserve(count);
  sensor_msgs::msg::JointState js;
  // Empties the subscription's queue, since one wake-up may stand for several answers. The clock
  // is read after each take, so time spent queued counts as latency; 1e-6 turns nanoseconds into
  // milliseconds.
  auto take = [&] {
    rmw_message_info_t info = rmw_get_zero_initialized_message_info();
    while (rcl_take(&sub, &js, &info, nullptr) == RCL_RET_OK) {
      const std::int64_t stamp = js.header.stamp.sec * 1000000000LL + js.header.stamp.nanosec;
      latency.push_back(1e-6 * static_cast<double>(now(CLOCK_REALTIME) - stamp));
    }
  };
  // Flushed at once, because stdout into a pipe is buffered and a reader would otherwise see this
  // only at exit.
  std::printf("go\n");
  std::fflush(stdout);
  const std::int64_t start = now(CLOCK_MONOTONIC);
  for (std::int64_t k = 0; k < count; ++k) {
    const auto& p = positions[k % positions.size()];
    for (int c = 0; c < 4; ++c) msg.status[crank[c]].position = p[c];
    // Read as late as possible, after the positions are set, so that the latency covers the
    // publish call but not the filling of the message.
    const std::int64_t sent = now(CLOCK_REALTIME);
    msg.stamp.sec = static_cast<std::int32_t>(sent / 1000000000), msg.stamp.nanosec = static_cast<std::uint32_t>(sent % 1000000000);
    check(rcl_publish(&pub, &msg, nullptr), "rcl_publish");
    // Take what comes until the next period starts.
    const std::int64_t next = start + (k + 1) * period;
    // Deadlines count from start, not from the last send, so one late cycle does not shift those
    // after it. When the deadline has already passed, the body is skipped and the next message
    // goes out at once.
    for (std::int64_t left; (left = next - now(CLOCK_MONOTONIC)) > 0;) {
      // rcl_wait sets the entries that are not ready to null, so the set is cleared and filled
      // again before every wait.
      check(rcl_wait_set_clear(&ws), "rcl_wait_set_clear");
      check(rcl_wait_set_add_subscription(&ws, &sub, nullptr), "rcl_wait_set_add_subscription");
      // The loop condition keeps left above zero; rcl_wait would take a negative timeout as
      // waiting without limit.
      const rcl_ret_t ret = rcl_wait(&ws, left);
      if (ret == RCL_RET_OK) take();
    }
  }
  // Taken before the final half second of waiting, so it covers the sending alone.
  const double wall = 1e-9 * static_cast<double>(now(CLOCK_MONOTONIC) - start);
  // The last answers.
  const std::int64_t end = now(CLOCK_MONOTONIC) + 500000000;
  while (now(CLOCK_MONOTONIC) < end) {
    check(rcl_wait_set_clear(&ws), "rcl_wait_set_clear");
    check(rcl_wait_set_add_subscription(&ws, &sub, nullptr), "rcl_wait_set_add_subscription");
    if (rcl_wait(&ws, 50000000) == RCL_RET_OK) take();
  }
  std::sort(latency.begin(), latency.end());
  // The sorted sample at the truncated rank: of 1000 latencies the median is element 499 and p99
  // element 989. Without answers it gives NAN, and the size minus one, which would wrap around, is
  // not used.
  auto at = [&](double f) { return latency.empty() ? NAN : latency[static_cast<std::size_t>(f * (latency.size() - 1))]; };
  std::printf("sent %lld in %.2f s, answered %zu, latency ms median %.3f p99 %.3f max %.3f\n",
              static_cast<long long>(count), wall, latency.size(), at(0.5), at(0.99), latency.empty() ? NAN : latency.back());
  (void)rcl_wait_set_fini(&ws);
  (void)rcl_subscription_fini(&sub, &node);
  (void)rcl_publisher_fini(&pub, &node);
  (void)rcl_node_fini(&node);
  (void)rcl_shutdown(&context);
  return 0;
}
