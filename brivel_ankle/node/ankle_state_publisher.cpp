// ankle_state_publisher: the ankles on the ROS 2 graph, on rcl. Crank motor statuses in, each
// ankle's joint state out (the exact estimate, then the Jacobian); joint targets in, crank
// commands out (the command path); a diagnostic wherever a leg has no joint state or a target no
// command. A managed node (rcl_lifecycle): nothing but its lifecycle services and events while it
// is not active. One thread: one wait set, reused; every message it takes or sends is made once, at
// configure, and refilled, so a cycle allocates nothing once the input's shape is known.
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge.h"
#include "parameters.h"
#include "rcl/arguments.h"
#include "rcl/remap.h"
#include "rcl/time.h"
#include "rcutils/logging.h"
#include "rcl_lifecycle/rcl_lifecycle.h"
#include "rcl_owners.h"
#include "rcl_yaml_param_parser/parser.h"
#include "rosidl_typesupport_cpp/message_type_support.hpp"
#include "rosidl_typesupport_cpp/service_type_support.hpp"

#include "brivel_msgs/msg/cmd_motor_ctrl.hpp"
#include "brivel_msgs/msg/motor_status_msg.hpp"
#include "diagnostic_msgs/msg/diagnostic_array.hpp"
#include "lifecycle_msgs/msg/state.h"
#include "lifecycle_msgs/msg/transition.h"
#include "lifecycle_msgs/msg/transition_description.h"
#include "lifecycle_msgs/msg/transition_event.h"
#include "lifecycle_msgs/srv/change_state.h"
#include "lifecycle_msgs/srv/get_available_states.h"
#include "lifecycle_msgs/srv/get_available_transitions.h"
#include "lifecycle_msgs/srv/get_state.h"
#include "rcl_interfaces/msg/parameter_type.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters_atomically.hpp"
#include "rosgraph_msgs/msg/clock.hpp"
#include "rosidl_runtime_c/string_functions.h"
#include "sensor_msgs/msg/joint_state.hpp"
#include "trajectory_msgs/msg/joint_trajectory_point.hpp"

namespace ankle_node {
namespace {

// Starting up means parsing the arguments, checking the parameters and making the context and
// node; then one AnkleStatePublisher runs the loop. Each pass of spin() waits, answers services,
// takes messages and, when due, ticks. Messages go to onStatus() or command(), which put them
// through the two Leg objects and fill a prepared message chosen by a mask of legs. Outcomes are
// kept per diagnostic entry in reason_, detail_ and counts_, which flush() sends and whose counts
// it resets. Lifecycle work goes through change(), which must remake the wait set because
// configuring and cleaning up change the subscriptions.
constexpr const char* kName = "ankle_state_publisher";

// Read by spin() at the head of each pass, so a signal takes effect once the wait under way ends.
// The handler does nothing but this store, since very little else is permitted inside a signal
// handler.
std::atomic<bool> g_stop{false};
extern "C" void onSignal(int) { g_stop = true; }

template <typename Message>
const rosidl_message_type_support_t* typeOf() {
  return rosidl_typesupport_cpp::get_message_type_support_handle<Message>();
}
template <typename Service>
const rosidl_service_type_support_t* serviceOf() {
  return rosidl_typesupport_cpp::get_service_type_support_handle<Service>();
}

using MotorStatusMsg = brivel_msgs::msg::MotorStatusMsg;
using CmdMotorCtrl = brivel_msgs::msg::CmdMotorCtrl;
using JointState = sensor_msgs::msg::JointState;
using JointTrajectoryPoint = trajectory_msgs::msg::JointTrajectoryPoint;
using DiagnosticArray = diagnostic_msgs::msg::DiagnosticArray;
using DiagnosticStatus = diagnostic_msgs::msg::DiagnosticStatus;
using KeyValue = diagnostic_msgs::msg::KeyValue;
using Clock = std::chrono::steady_clock;

// Room kept in every string the node fills, so that filling it never allocates.
constexpr std::size_t kTextRoom = 480;
constexpr std::size_t kKeyRoom = 32;

// Diagnostic entries: each leg, the commands, the input.
enum Entry { kLeft, kRight, kCommands, kInput, kEntries };
// In the order of Entry. kLeft and kRight equal the leg numbers 0 and 1, which is why the code
// passes a leg straight to report() as the entry; reordering the enum would break that.
constexpr const char* kEntryNames[kEntries] = {"left ankle", "right ankle", "commands", "motor_states"};

// Good for comparing with tolerances, not for ordering: near 1.7e9 s a double resolves only about
// 0.24 microseconds, so later() compares the integer fields instead.
double seconds(const builtin_interfaces::msg::Time& t) { return t.sec + 1e-9 * t.nanosec; }
// A zero stamp stands for "not stamped". Such a status skips the clock and order checks in
// onStatus(), and its joint state gets the node's own time.
bool zero(const builtin_interfaces::msg::Time& t) { return t.sec == 0 && t.nanosec == 0; }
// For example, 1500000000 ns gives sec 1 and nanosec 500000000. The time must not be negative,
// because the remainder would then be negative and wrap in the unsigned cast.
builtin_interfaces::msg::Time timeOf(rcl_time_point_value_t ns) {
  builtin_interfaces::msg::Time t;
  t.sec = static_cast<std::int32_t>(ns / 1000000000);
  t.nanosec = static_cast<std::uint32_t>(ns % 1000000000);
  return t;
}
// Whether a is later than b.
bool later(const builtin_interfaces::msg::Time& a, const builtin_interfaces::msg::Time& b) {
  return a.sec != b.sec ? a.sec > b.sec : a.nanosec > b.nanosec;
}

// A number as its shortest text that reads back to it, for the diagnostics' texts (no allocation).
struct Num {
  // to_chars writes no terminator, so one byte is held back for it; the shortest text of a double
  // needs at most 24 characters and fits. NaN is written apart so that it reads the same whatever
  // its sign. The text of a temporary Num lives until the end of the full expression, long enough
  // for the printf-style call it is passed to.
  explicit Num(double v) {
    if (std::isnan(v)) {
      std::snprintf(text, sizeof text, "nan");
    } else {
      *std::to_chars(text, text + sizeof text - 1, v).ptr = '\0';
    }
  }
  char text[32];
};

// A parameter's value for the parameter services.
rcl_interfaces::msg::ParameterValue valueOf(const Parameters& p, const std::string& name) {
  // Starts as "not set", which is what a name matching no parameter returns.
  rcl_interfaces::msg::ParameterValue v;
  using T = rcl_interfaces::msg::ParameterType;
  auto put = [&v](const auto& value) {
    using V = std::decay_t<decltype(value)>;
    // The tests are for exact types, so a bool is not taken for an integer. A type none of them
    // names falls to the last branch, and so has to convert to the integer field.
    if constexpr (std::is_same_v<V, Strings>) v.type = T::PARAMETER_STRING_ARRAY, v.string_array_value = value;
    else if constexpr (std::is_same_v<V, Integers>) v.type = T::PARAMETER_INTEGER_ARRAY, v.integer_array_value = value;
    else if constexpr (std::is_same_v<V, Doubles>) v.type = T::PARAMETER_DOUBLE_ARRAY, v.double_array_value = value;
    else if constexpr (std::is_same_v<V, std::string>) v.type = T::PARAMETER_STRING, v.string_value = value;
    else if constexpr (std::is_same_v<V, double>) v.type = T::PARAMETER_DOUBLE, v.double_value = value;
    else if constexpr (std::is_same_v<V, bool>) v.type = T::PARAMETER_BOOL, v.bool_value = value;
    else v.type = T::PARAMETER_INTEGER, v.integer_value = value;
  };
// Expands to one comparison per entry of the parameter list, so a parameter added there is
// answered here under its member's name without a change to this function.
#define X(type, member, ...) \
  if (name == #member) put(p.member);
  ANKLE_NODE_PARAMETERS(X)
#undef X
  return v;
}

// Borrows the context and the node, which must outlive it: the destructor still uses the node to
// take the state machine down. It is meant for one thread and holds no locks.
class AnkleStatePublisher {
 public:
  AnkleStatePublisher(rcl_context_t* context, rcl_node_t* node, const Parameters& p, const Config& c)
      : context_(context), node_(node), p_(p), c_(c) {
    // A negative configured id means "unknown": -1 leaves idKnown_ false with 0 as a filler, while
    // 5 is known from the start. An unknown id is learned from the first matching motor status,
    // and command() refuses the crank until then.
    for (int k = 0; k < 4; ++k) idKnown_[k] = c_.ids[k] >= 0, knownId_[k] = static_cast<std::uint16_t>(std::max(0, c_.ids[k]));
    ok(rcl_clock_init(RCL_ROS_TIME, &clock_, &allocator_), "rcl_clock_init");
    clockReady_ = true;
    // From here the clock gives what take() sets from /clock, and zero before the first such
    // message. A status stamped later than future_tolerance is therefore refused until the
    // simulated time has arrived.
    if (p_.use_sim_time) ok(rcl_enable_ros_time_override(&clock_), "rcl_enable_ros_time_override");
    for (int leg = 0; leg < 2; ++leg)
      legs_[leg] = std::make_unique<Leg>(leg == 0, c_.lengths[leg].data(), c_.range[leg], &c_.mounting[2 * leg],
                                         &c_.torqueLimit[2 * leg]);
    startLifecycle();
    startParameterServices();
    // Has to follow both service set-ups, because it collects pointers to their services and sizes
    // the wait set by their number.
    remakeWaitSet();
  }

  ~AnkleStatePublisher() {
    // The publishers and subscriptions go first, then the state machine with its services, then
    // the clock. The two ready flags keep the destructor from taking down what was never
    // initialised.
    cleanup();
    if (lifecycleReady_) quiet(rcl_lifecycle_state_machine_fini(&lifecycle_, node_));
    if (clockReady_) quiet(rcl_clock_fini(&clock_));
  }

  // Configure and activate, as the lifecycle services would (autostart).
  bool start() {
    // A failed configure stops here: activation is not tried, and run() ends the process with code
    // 1.
    return change(lifecycle_msgs__msg__Transition__TRANSITION_CONFIGURE) &&
           change(lifecycle_msgs__msg__Transition__TRANSITION_ACTIVATE);
  }

  // Until a signal or the lifecycle's shutdown.
  void spin() {
    // The finalized state is reached through a shutdown transition, so a shutdown asked for over
    // the service ends the loop just as a signal does.
    while (!g_stop && rcl_context_is_valid(context_) && state() != lifecycle_msgs__msg__State__PRIMARY_STATE_FINALIZED) {
      const auto now = Clock::now();
      // The wait ends for input, for the next tick, and at least every 0.1 s to notice a signal.
      auto wait = std::min(nextTick_ - now, std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(100)));
      // nextTick_ is not advanced while the node is inactive. Without this line it would lie in
      // the past, the wait would be zero and the loop would spin at full load.
      if (!active_) wait = std::chrono::milliseconds(100);
      rcl_wait_set_t* ws = waitSet_.get();
      // rcl_wait sets the entries that are not ready to null, so the set has to be cleared and
      // filled again before each wait.
      ok(rcl_wait_set_clear(ws), "rcl_wait_set_clear");
      for (Subscription* s : subscriptions_) ok(rcl_wait_set_add_subscription(ws, s->get(), nullptr), "rcl_wait_set_add_subscription");
      for (rcl_service_t* s : services_) ok(rcl_wait_set_add_service(ws, s, nullptr), "rcl_wait_set_add_service");
      // A negative timeout tells rcl_wait to block without limit. A tick already 2 ms overdue
      // gives -2 ms, which is raised to 0 so that the wait only polls.
      const rcl_ret_t ret = rcl_wait(ws, std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count()));
      if (ret != RCL_RET_OK && ret != RCL_RET_TIMEOUT) ok(ret, "rcl_wait");
      if (ret == RCL_RET_OK) {
        // serve() may run a transition, which remakes the wait set while this loop is under way.
        // Sizes and entries are therefore read from ws at each step and not kept in locals.
        for (std::size_t k = 0; k < ws->size_of_services; ++k)
          if (ws->services[k]) serve(ws->services[k]);
        for (std::size_t k = 0; k < ws->size_of_subscriptions; ++k)
          if (ws->subscriptions[k]) take(ws->subscriptions[k]);
      }
      // Ticks after the input has been taken, so a status that was already waiting renews
      // lastInput_ before tick() measures the silence. The time is read again because handling the
      // input took some.
      if (active_ && Clock::now() >= nextTick_) tick();
    }
  }

  std::uint8_t state() const { return lifecycle_.current_state ? lifecycle_.current_state->id : 0; }

 private:
  // ---- the lifecycle ----

  void startLifecycle() {
    lifecycle_ = rcl_lifecycle_get_zero_initialized_state_machine();
    rcl_lifecycle_state_machine_options_t options = rcl_lifecycle_get_default_state_machine_options();
    // Makes rcl_lifecycle create the services and the transition event publisher. It does not
    // answer requests itself: serve() does that for each of them.
    options.enable_com_interface = true;
    options.initialize_default_states = true;
    // The transition graph service has the same type as the available transitions service, so that
    // type support is passed twice.
    ok(rcl_lifecycle_state_machine_init(
           &lifecycle_, node_, ROSIDL_GET_MSG_TYPE_SUPPORT(lifecycle_msgs, msg, TransitionEvent),
           ROSIDL_GET_SRV_TYPE_SUPPORT(lifecycle_msgs, srv, ChangeState),
           ROSIDL_GET_SRV_TYPE_SUPPORT(lifecycle_msgs, srv, GetState),
           ROSIDL_GET_SRV_TYPE_SUPPORT(lifecycle_msgs, srv, GetAvailableStates),
           ROSIDL_GET_SRV_TYPE_SUPPORT(lifecycle_msgs, srv, GetAvailableTransitions),
           ROSIDL_GET_SRV_TYPE_SUPPORT(lifecycle_msgs, srv, GetAvailableTransitions), &options),
       "rcl_lifecycle_state_machine_init");
    lifecycleReady_ = true;
  }

  // Runs a transition of the current state (by id, or by label where the id is 0): its work, then
  // the result's transition. False where the current state has no such transition or its work fails.
  bool change(std::uint8_t id, const char* label = nullptr) {
    // Looked up here: rcl_lifecycle's own lookup logs a warning for a transition the state lacks.
    const rcl_lifecycle_state_t* current = lifecycle_.current_state;
    // Searches only the transitions valid in the current state. With id 0 and no label nothing
    // matches, and with id 0 and a label the first transition of that label is taken.
    const rcl_lifecycle_transition_t* t = nullptr;
    for (unsigned k = 0; k < current->valid_transition_size && t == nullptr; ++k) {
      const rcl_lifecycle_transition_t& each = current->valid_transitions[k];
      if (id != 0 ? each.id == id : label != nullptr && std::strcmp(each.label, label) == 0) t = &each;
    }
    if (t == nullptr) return false;
    const unsigned int which = t->id;
    // Triggering moves the machine into the intermediate state, such as configuring, before the
    // work is done. Only from there are the success and failure labels used below valid. The last
    // argument publishes the transition event.
    ok(rcl_lifecycle_trigger_transition_by_id(&lifecycle_, static_cast<std::uint8_t>(which), true), "lifecycle transition");
    bool done = true;
    try {
      switch (which) {
        case lifecycle_msgs__msg__Transition__TRANSITION_CONFIGURE: configure(); break;
        case lifecycle_msgs__msg__Transition__TRANSITION_ACTIVATE: activate(); break;
        case lifecycle_msgs__msg__Transition__TRANSITION_DEACTIVATE: active_ = false; break;
        case lifecycle_msgs__msg__Transition__TRANSITION_CLEANUP: cleanup(); break;
        default: active_ = false, cleanup(); break;  // the shutdowns
      }
    } catch (const Failure& e) {
      // A configure that fails halfway leaves some publishers and subscriptions made. cleanup()
      // releases them, so that a later configure starts from nothing, and the failure label then
      // takes the machine out of the intermediate state.
      std::fprintf(stderr, "%s: %s failed: %s\n", kName, t->label, e.what());
      cleanup();
      done = false;
    }
    ok(rcl_lifecycle_trigger_transition_by_label(
           &lifecycle_, done ? rcl_lifecycle_transition_success_label : rcl_lifecycle_transition_failure_label, true),
       "lifecycle transition");
    // Needed after success and failure alike, since either may have made or released subscriptions
    // that subscriptions_ points to.
    remakeWaitSet();
    return done;
  }

  void configure() {
    // Both helpers call adopt() only after ok() has passed, so a handle whose initialisation
    // failed is not taken over as a live one.
    auto publisher = [this](Publisher& pub, const rosidl_message_type_support_t* type, const char* topic) {
      rcl_publisher_options_t options = rcl_publisher_get_default_options();
      options.qos.depth = 10;
      ok(rcl_publisher_init(pub.prepare(node_), node_, type, topic, &options), topic);
      pub.adopt();
    };
    auto subscription = [this](Subscription& sub, const rosidl_message_type_support_t* type, const char* topic,
                               const rmw_qos_profile_t& qos) {
      rcl_subscription_options_t options = rcl_subscription_get_default_options();
      options.qos = qos;
      ok(rcl_subscription_init(sub.prepare(node_), node_, type, topic, &options), topic);
      sub.adopt();
    };
    publisher(jointPub_, typeOf<JointState>(), "joint_states");
    publisher(commandPub_, typeOf<CmdMotorCtrl>(), "motor_commands");
    // The leading slash keeps this topic out of the node's namespace, while joint_states and
    // motor_commands are relative names that follow it.
    publisher(diagnosticPub_, typeOf<DiagnosticArray>(), "/diagnostics");
    // The sensor data profile: best effort, the latest 5, which takes reliable publishers too.
    subscription(statusSub_, typeOf<MotorStatusMsg>(), "motor_states", rmw_qos_profile_sensor_data);
    rmw_qos_profile_t reliable = rmw_qos_profile_default;
    reliable.depth = 10;
    subscription(targetSub_, typeOf<JointState>(), "joint_command", reliable);
    subscription(pointSub_, typeOf<JointTrajectoryPoint>(), "joint_command_point", reliable);
    // Without simulated time clockSub_ stays unmade, and remakeWaitSet() leaves it out. A depth of
    // 1 is enough because only the latest time matters.
    if (p_.use_sim_time) {
      rmw_qos_profile_t clock = rmw_qos_profile_default;
      clock.depth = 1;
      subscription(clockSub_, typeOf<rosgraph_msgs::msg::Clock>(), "/clock", clock);
    }
    for (auto& leg : legs_) leg->warm();
    makeMessages();
  }

  void activate() {
    active_ = true;
    // Counts as input, so the legs have a full stale_timeout after activation before tick()
    // reports silence.
    lastInput_ = Clock::now();
    // The least time point marks "none sent yet"; flush() takes it as an infinite wait and sends
    // the first array at once. With nextTick_ set to now, that happens in the next pass of the
    // loop.
    lastDiagnostics_ = Clock::time_point::min();
    nextTick_ = Clock::now();
    // Zero means there is no base. The first status after activation is then not compared with a
    // sequence number or stamp from before the node was deactivated, which would give a false gap
    // or a false jump.
    lastSequence_ = 0;
    lastStamp_ = builtin_interfaces::msg::Time();
    received_ = skipped_ = refused_ = jumps_ = 0;
    receivedTotal_ = skippedTotal_ = refusedTotal_ = jumpsTotal_ = 0;
    for (int e = 0; e < kEntries; ++e) {
      reason_[e] = Reason::kSolved;
      detail_[e][0] = '\0';
      std::fill(std::begin(counts_[e]), std::end(counts_[e]), 0);
    }
    // Stays the input entry's text until input() has something to report, for it writes nothing
    // while no status has ever come.
    std::snprintf(detail_[kInput], sizeof detail_[kInput], "no motor status yet");
    pending_ = true;
  }

  // Besides the transitions, the destructor and a failed configure call this, so it must cope with
  // handles that were never made or are already released. The learned motor ids are kept.
  void cleanup() {
    active_ = false;
    for (Subscription* s : {&statusSub_, &targetSub_, &pointSub_, &clockSub_}) s->reset();
    for (Publisher* p : {&jointPub_, &commandPub_, &diagnosticPub_}) p->reset();
  }

  // The set is made for exactly as many entries as spin() adds on each pass. The nine services,
  // five of the lifecycle and four for parameters, are there in every state; subscriptions are
  // there only while configured.
  void remakeWaitSet() {
    subscriptions_.clear();
    for (Subscription* s : {&statusSub_, &targetSub_, &pointSub_, &clockSub_})
      if (s->valid()) subscriptions_.push_back(s);
    services_.clear();
    rcl_lifecycle_com_interface_t& com = lifecycle_.com_interface;
    for (rcl_service_t* s : {&com.srv_change_state, &com.srv_get_state, &com.srv_get_available_states,
                             &com.srv_get_available_transitions, &com.srv_get_transition_graph})
      services_.push_back(s);
    for (Service* s : {&setParameters_, &setAtomically_, &getParameters_, &listParameters_}) services_.push_back(s->get());
    waitSet_.init(context_, subscriptions_.size(), services_.size());
  }

  // ---- the parameter services: the values read at start; a change is refused ----

  void startParameterServices() {
    auto service = [this](Service& srv, const rosidl_service_type_support_t* type, const char* name) {
      rcl_service_options_t options = rcl_service_get_default_options();
      // "~/" expands to the node's own name, so with the default name and namespace this gives
      // /ankle_state_publisher/get_parameters, where the ROS 2 parameter tools look for it.
      const std::string full = std::string("~/") + name;
      ok(rcl_service_init(srv.prepare(node_), node_, type, full.c_str(), &options), name);
      srv.adopt();
    };
    service(setParameters_, serviceOf<rcl_interfaces::srv::SetParameters>(), "set_parameters");
    service(setAtomically_, serviceOf<rcl_interfaces::srv::SetParametersAtomically>(), "set_parameters_atomically");
    service(getParameters_, serviceOf<rcl_interfaces::srv::GetParameters>(), "get_parameters");
    service(listParameters_, serviceOf<rcl_interfaces::srv::ListParameters>(), "list_parameters");
  }

  static constexpr const char* kRefused =
      "parameters are read at start: restart the node with the new value (--ros-args -p or --params-file)";

  template <typename Srv, typename Fill>
  void answer(rcl_service_t* service, Fill fill) {
    // One request and one response serve the whole queue, so fill must overwrite or clear every
    // field it answers with; otherwise a caller would see the values of the one before.
    typename Srv::Request request;
    typename Srv::Response response;
    rmw_request_id_t header;
    while (rcl_take_request(service, &header, &request) == RCL_RET_OK) {
      fill(request, response);
      if (rcl_send_response(service, &header, &response) != RCL_RET_OK) rcl_reset_error();
    }
    // The loop ends on a take that did not succeed. Any error text it left is cleared here, so
    // that rcl does not complain when the next error is set over it.
    rcl_reset_error();
  }

  // The wait set hands back the very pointers that remakeWaitSet() collected, so comparing
  // addresses is enough to tell which service is ready.
  void serve(const rcl_service_t* ready) {
    rcl_lifecycle_com_interface_t& com = lifecycle_.com_interface;
    if (ready == setParameters_.get()) {
      answer<rcl_interfaces::srv::SetParameters>(setParameters_.get(), [](const auto& request, auto& response) {
        // One result for each parameter asked for, in the same order, since the caller matches
        // them by position.
        response.results.assign(request.parameters.size(), rcl_interfaces::msg::SetParametersResult());
        for (auto& r : response.results) r.successful = false, r.reason = kRefused;
      });
    } else if (ready == setAtomically_.get()) {
      answer<rcl_interfaces::srv::SetParametersAtomically>(setAtomically_.get(), [](const auto&, auto& response) {
        response.result.successful = false, response.result.reason = kRefused;
      });
    } else if (ready == getParameters_.get()) {
      answer<rcl_interfaces::srv::GetParameters>(getParameters_.get(), [this](const auto& request, auto& response) {
        response.values.clear();
        // An unknown name still adds a value, one of type "not set", so the answers stay aligned
        // with the names.
        for (const auto& name : request.names) response.values.push_back(valueOf(p_, name));
      });
    } else if (ready == listParameters_.get()) {
      answer<rcl_interfaces::srv::ListParameters>(listParameters_.get(), [](const auto&, auto& response) {
        response.result.names.assign(parameterNames().begin(), parameterNames().end());
      });
    } else if (ready == &com.srv_change_state) {
      changeStateService();
    } else if (ready == &com.srv_get_state) {
      lifecycle_msgs__srv__GetState_Request request;
      // The lifecycle messages are C structures: they own memory that only their fini functions
      // release, so each init in these handlers needs its fini on the way out.
      lifecycle_msgs__srv__GetState_Request__init(&request);
      lifecycle_msgs__srv__GetState_Response response;
      lifecycle_msgs__srv__GetState_Response__init(&response);
      rmw_request_id_t header;
      while (rcl_take_request(&com.srv_get_state, &header, &request) == RCL_RET_OK) {
        response.current_state.id = lifecycle_.current_state->id;
        rosidl_runtime_c__String__assign(&response.current_state.label, lifecycle_.current_state->label);
        if (rcl_send_response(&com.srv_get_state, &header, &response) != RCL_RET_OK) rcl_reset_error();
      }
      rcl_reset_error();
      lifecycle_msgs__srv__GetState_Request__fini(&request);
      lifecycle_msgs__srv__GetState_Response__fini(&response);
    } else if (ready == &com.srv_get_available_states) {
      availableStates();
    } else if (ready == &com.srv_get_available_transitions || ready == &com.srv_get_transition_graph) {
      availableTransitions(const_cast<rcl_service_t*>(ready), ready == &com.srv_get_transition_graph);
    }
  }

  void changeStateService() {
    rcl_service_t* service = &lifecycle_.com_interface.srv_change_state;
    lifecycle_msgs__srv__ChangeState_Request request;
    lifecycle_msgs__srv__ChangeState_Request__init(&request);
    lifecycle_msgs__srv__ChangeState_Response response;
    lifecycle_msgs__srv__ChangeState_Response__init(&response);
    rmw_request_id_t header;
    while (rcl_take_request(service, &header, &request) == RCL_RET_OK) {
      // The transition's work is done before the answer is sent, so the caller learns whether it
      // succeeded. A request that gives a label leaves the id 0, which makes change() search by
      // label.
      response.success = change(request.transition.id, request.transition.label.data);
      if (rcl_send_response(service, &header, &response) != RCL_RET_OK) rcl_reset_error();
    }
    rcl_reset_error();
    lifecycle_msgs__srv__ChangeState_Request__fini(&request);
    lifecycle_msgs__srv__ChangeState_Response__fini(&response);
  }

  void availableStates() {
    rcl_service_t* service = &lifecycle_.com_interface.srv_get_available_states;
    lifecycle_msgs__srv__GetAvailableStates_Request request;
    lifecycle_msgs__srv__GetAvailableStates_Request__init(&request);
    lifecycle_msgs__srv__GetAvailableStates_Response response;
    lifecycle_msgs__srv__GetAvailableStates_Response__init(&response);
    // The set of states does not change while the node runs, so the response is filled once and
    // sent to each waiting request.
    const rcl_lifecycle_transition_map_t& map = lifecycle_.transition_map;
    // The response's init already set up this sequence. It is released before being made again at
    // the needed size, as initialising over it would lose whatever it held.
    lifecycle_msgs__msg__State__Sequence__fini(&response.available_states);
    lifecycle_msgs__msg__State__Sequence__init(&response.available_states, map.states_size);
    for (unsigned k = 0; k < map.states_size; ++k) {
      response.available_states.data[k].id = map.states[k].id;
      rosidl_runtime_c__String__assign(&response.available_states.data[k].label, map.states[k].label);
    }
    rmw_request_id_t header;
    while (rcl_take_request(service, &header, &request) == RCL_RET_OK)
      if (rcl_send_response(service, &header, &response) != RCL_RET_OK) rcl_reset_error();
    rcl_reset_error();
    lifecycle_msgs__srv__GetAvailableStates_Request__fini(&request);
    lifecycle_msgs__srv__GetAvailableStates_Response__fini(&response);
  }

  // The transitions of the current state, or every transition (the graph); the same types.
  void availableTransitions(rcl_service_t* service, bool all) {
    lifecycle_msgs__srv__GetAvailableTransitions_Request request;
    lifecycle_msgs__srv__GetAvailableTransitions_Request__init(&request);
    lifecycle_msgs__srv__GetAvailableTransitions_Response response;
    lifecycle_msgs__srv__GetAvailableTransitions_Response__init(&response);
    // The list can be read once for the whole queue: transitions run on this same thread, so the
    // current state cannot change while these requests are answered.
    const rcl_lifecycle_transition_t* list =
        all ? lifecycle_.transition_map.transitions : lifecycle_.current_state->valid_transitions;
    const unsigned n = all ? lifecycle_.transition_map.transitions_size : lifecycle_.current_state->valid_transition_size;
    lifecycle_msgs__msg__TransitionDescription__Sequence__fini(&response.available_transitions);
    lifecycle_msgs__msg__TransitionDescription__Sequence__init(&response.available_transitions, n);
    for (unsigned k = 0; k < n; ++k) {
      lifecycle_msgs__msg__TransitionDescription& d = response.available_transitions.data[k];
      d.transition.id = static_cast<std::uint8_t>(list[k].id);
      rosidl_runtime_c__String__assign(&d.transition.label, list[k].label);
      d.start_state.id = list[k].start->id;
      rosidl_runtime_c__String__assign(&d.start_state.label, list[k].start->label);
      d.goal_state.id = list[k].goal->id;
      rosidl_runtime_c__String__assign(&d.goal_state.label, list[k].goal->label);
    }
    rmw_request_id_t header;
    while (rcl_take_request(service, &header, &request) == RCL_RET_OK)
      if (rcl_send_response(service, &header, &response) != RCL_RET_OK) rcl_reset_error();
    rcl_reset_error();
    lifecycle_msgs__srv__GetAvailableTransitions_Request__fini(&request);
    lifecycle_msgs__srv__GetAvailableTransitions_Response__fini(&response);
  }

  // ---- messages, made once ----

  void makeMessages() {
    // Joint states and commands for both legs, the left alone and the right alone: names set once.
    for (int mask = 1; mask <= 3; ++mask) {
      // The mask has bit 0 for the left leg and bit 1 for the right, so mask 2 holds joints 2 and
      // 3 only and mask 3 holds 0 to 3. Index 0 stays unused, since nothing is published for no
      // leg.
      JointState& js = jointStates_[mask];
      CmdMotorCtrl& cmd = commands_[mask];
      // Configure can run again after a cleanup, and without this reset the names would be pushed
      // a second time.
      js = JointState(), cmd = CmdMotorCtrl();
      for (int leg = 0; leg < 2; ++leg) {
        if (!(mask & (1 << leg))) continue;
        for (int k = 2 * leg; k < 2 * leg + 2; ++k) {
          js.name.push_back(c_.joints[k]);
          brivel_msgs::msg::MotorCtrl m;
          m.name = c_.cranks[k];
          // The mode and gains are set only here. command() later writes just the id, position,
          // velocity and torque, so a change of gains would need a new configure.
          m.mode = c_.mode;
          m.kp = c_.kp, m.kd = c_.kd;
          cmd.cmds.push_back(m);
        }
      }
      // Sized here because onStatus() writes by index and does not resize.
      js.position.assign(js.name.size(), 0.0);
      js.velocity.assign(js.name.size(), 0.0);
      js.effort.assign(js.name.size(), 0.0);
    }
    diagnostics_ = DiagnosticArray();
    diagnostics_.status.resize(kEntries);
    for (int e = 0; e < kEntries; ++e) {
      DiagnosticStatus& s = diagnostics_.status[e];
      s.name = std::string(kName) + ": " + kEntryNames[e];
      s.hardware_id = kName;
      s.message.reserve(kTextRoom);
      // An entry for a leg or for the commands adds at most one value per reason and the input
      // entry adds four, so this bounds both.
      s.values.reserve(kReasons + 4);
    }
    // Keys and values, each with its room, lent to an entry while an array goes out.
    spare_.clear();
    spare_.reserve(kEntries * (kReasons + 4));
    // Enough spares for every entry to be full at once. Their room is larger than the buffer
    // inside a short string in the usual libraries, so moving a KeyValue hands its allocated text
    // over instead of copying it, and no allocation is needed.
    for (int k = 0; k < kEntries * (kReasons + 4); ++k) {
      KeyValue kv;
      kv.key.reserve(kKeyRoom);
      kv.value.reserve(kKeyRoom);
      spare_.push_back(std::move(kv));
    }
    // The input's shape grows to what comes; room for a whole robot's motors from the start.
    status_.status.reserve(64);
    target_.name.reserve(64), target_.position.reserve(64), target_.velocity.reserve(64), target_.effort.reserve(64);
    point_.positions.reserve(64), point_.velocities.reserve(64), point_.effort.reserve(64);
  }

  // ---- input ----

  void take(const rcl_subscription_t* ready) {
    // Each branch empties its queue. Statuses and targets that come while the node is inactive are
    // taken and dropped, so that activation does not begin with old ones.
    rmw_message_info_t info = rmw_get_zero_initialized_message_info();
    if (ready == statusSub_.get()) {
      while (rcl_take(statusSub_.get(), &status_, &info, nullptr) == RCL_RET_OK)
        if (active_) onStatus(info);
    } else if (ready == targetSub_.get()) {
      while (rcl_take(targetSub_.get(), &target_, &info, nullptr) == RCL_RET_OK)
        if (active_) command(target_.name.data(), target_.name.size(), target_.position, target_.velocity, target_.effort,
                             &target_.header.stamp);
    } else if (ready == pointSub_.get()) {
      while (rcl_take(pointSub_.get(), &point_, &info, nullptr) == RCL_RET_OK)
        if (active_) command(c_.joints.data(), 4, point_.positions, point_.velocities, point_.effort, nullptr);
    } else if (ready == clockSub_.get()) {
      // Taken in the inactive state too, so the simulated time is already current when the node is
      // activated.
      while (rcl_take(clockSub_.get(), &clockMsg_, &info, nullptr) == RCL_RET_OK)
        quiet(rcl_set_ros_time_override(&clock_, RCUTILS_S_TO_NS(static_cast<std::int64_t>(clockMsg_.clock.sec)) +
                                                      clockMsg_.clock.nanosec));
    }
    rcl_reset_error();
  }

  rcl_time_point_value_t now() {
    // Stays zero if the clock cannot be read.
    rcl_time_point_value_t t = 0;
    if (rcl_clock_get_now(&clock_, &t) != RCL_RET_OK) rcl_reset_error();
    return t;
  }

  // ---- crank statuses to joint states ----

  void onStatus(const rmw_message_info_t& info) {
    // Comes before any check, so a status that is refused or stale still moves the sequence base
    // on and does not show up as a gap.
    countSkipped(info.publication_sequence_number);
    const auto& stamp = status_.stamp;
    if (!zero(stamp)) {
      const rcl_time_point_value_t clock = now();
      // With a stamp of 12.5 s, a clock at 12.0 s and a tolerance of 0.1 s, the status is 0.5 s
      // ahead and is refused.
      const double ahead = seconds(stamp) - 1e-9 * static_cast<double>(clock);
      // Ahead of the node's clock: refused, and no base for the order of those that follow.
      if (ahead > p_.future_tolerance) {
        // lastInput_ is not renewed on this path either, so if every status is refused, tick()
        // reports the legs as stale after stale_timeout.
        ++refused_, ++refusedTotal_;
        std::snprintf(futureDetail_, sizeof futureDetail_, "the last stamped %.9f s, %.3f s ahead of the node's clock",
                      seconds(stamp), ahead);
        pending_ = true;
        return;
      }
      // An equal stamp is not later, so a repeated status goes back by 0 s and counts as stale.
      if (!zero(lastStamp_) && !later(stamp, lastStamp_)) {
        const double back = seconds(lastStamp_) - seconds(stamp);
        // The size of the step decides. With a stale_timeout of 0.5 s, a status 0.2 s older than
        // the last is stale and leaves lastStamp_ alone, while one 30 s older counts as a
        // restarted clock and becomes the new base.
        if (back <= p_.stale_timeout) {  // a reading older than one published already
          for (int leg = 0; leg < 2; ++leg) report(leg, Reason::kStale, "motor status older than the last one");
          flush();
          return;
        }
        // The input's clock started again (a simulation reset): its stamps are the new order.
        ++jumps_, ++jumpsTotal_;
        std::snprintf(jumpDetail_, sizeof jumpDetail_, "motor status stamps went back by %.3f s: taken as the "
                      "input's clock starting again", back);
        pending_ = true;
      }
      lastStamp_ = stamp;
    }
    // Reached only by accepted statuses. Refused and stale ones do not renew it, so they cannot
    // hide the silence that tick() watches for.
    lastInput_ = Clock::now();
    // The status of each crank in the message, none where it has none.
    const brivel_msgs::msg::MotorStatus* found[4] = {nullptr, nullptr, nullptr, nullptr};
    // A crank is matched by name and, where an id is configured, by id as well; if several
    // statuses match, the last one wins. A match also records the id that command() needs. The
    // pointers refer to status_ and hold only until the next take.
    for (const auto& s : status_.status)
      for (int k = 0; k < 4; ++k)
        if (s.name == c_.cranks[k] && (c_.ids[k] < 0 || s.id == c_.ids[k])) found[k] = &s, knownId_[k] = s.id, idKnown_[k] = true;
    // A leg's bit is set only once it has solved. The legs are judged apart, so one with a fault
    // does not keep the other's joint state from going out.
    int mask = 0;
    LegState states[2];
    for (int leg = 0; leg < 2; ++leg) {
      const auto *one = found[2 * leg], *two = found[2 * leg + 1];
      if (one == nullptr || two == nullptr) {
        // Names only what is missing: the first crank, the second, or both joined by "and".
        report(leg, Reason::kStale, "%s%s%s not in the last motor status", one ? "" : c_.cranks[2 * leg].c_str(),
               one || two ? "" : " and ", two ? "" : c_.cranks[2 * leg + 1].c_str());
        continue;
      }
      if (one->error_code || two->error_code) {
        report(leg, Reason::kMotorError, "error code %s %" PRIu32 ", %s %" PRIu32, c_.cranks[2 * leg].c_str(),
               one->error_code, c_.cranks[2 * leg + 1].c_str(), two->error_code);
        continue;
      }
      states[leg] = legs_[leg]->estimate({one->position, two->position}, {one->velocity, two->velocity},
                                         {one->torque, two->torque});
      if (states[leg].reason != Reason::kSolved) {
        report(leg, states[leg].reason, "motor positions %s %s, %s %s", c_.cranks[2 * leg].c_str(),
               Num(one->position).text, c_.cranks[2 * leg + 1].c_str(), Num(two->position).text);
        continue;
      }
      // Empties the detail, so that the entry shows the bare reason. Passing an empty format
      // itself can draw a compiler warning, because report() is checked like printf.
      report(leg, Reason::kSolved, "%s", "");
      mask |= 1 << leg;
    }
    if (mask) {
      JointState& out = jointStates_[mask];
      out.header.stamp = zero(stamp) ? timeOf(now()) : stamp;
      // Runs over the packed arrays, not over the joint numbers: when only the right leg has
      // solved, its pitch and roll go to places 0 and 1.
      std::size_t at = 0;
      for (int leg = 0; leg < 2; ++leg) {
        if (!(mask & (1 << leg))) continue;
        for (int k = 0; k < 2; ++k, ++at) {
          out.position[at] = states[leg].q[k];
          out.velocity[at] = states[leg].rate[k];
          out.effort[at] = states[leg].torque[k];
        }
      }
      if (rcl_publish(jointPub_.get(), &out, nullptr) != RCL_RET_OK) rcl_reset_error();
    }
    flush();
  }

  // Motor statuses never answered: gaps in the publisher's sequence numbers, counted while one
  // publisher sends (two publishers' numbers interleave).
  void countSkipped(std::uint64_t sequence) {
    const std::uint64_t last = lastSequence_;
    lastSequence_ = sequence;
    ++received_, ++receivedTotal_;
    // Anything but one publisher is asked for again on each status, so counting starts as soon as
    // a single publisher is left. While the count is 1, only tick() refreshes it.
    if (publishers_ != 1) {
      size_t n = 0;
      if (rcl_subscription_get_publisher_count(statusSub_.get(), &n) != RCL_RET_OK) rcl_reset_error();
      publishers_ = n;
    }
    // The middleware gives UINT64_MAX where it has no sequence numbers, and 0 is used here for "no
    // base", so neither can serve to find a gap.
    const bool numbered = sequence != 0 && sequence != UINT64_MAX;
    if (!numbered || publishers_ != 1) {
      countingWhy_ = !numbered ? 1 : 2;
      lastSequence_ = 0;  // another publisher's number is no base for a gap
      return;
    }
    countingWhy_ = 0;
    // After 7, number 11 means that 8, 9 and 10 were missed: 11 - 7 - 1 = 3. A number that is not
    // higher, as after a publisher's restart, adds nothing and becomes the new base.
    if (last != 0 && sequence > last + 1) skipped_ += sequence - last - 1, skippedTotal_ += sequence - last - 1;
  }

  // ---- joint targets to crank commands ----

  void command(const std::string* names, std::size_t n, const std::vector<double>& positions,
               const std::vector<double>& rates, const std::vector<double>& torques,
               const builtin_interfaces::msg::Time* stamp) {
    // The legs a target names, each with its pitch and roll; rates and torques may be left empty.
    if (positions.size() != n || (!rates.empty() && rates.size() != n) || (!torques.empty() && torques.size() != n)) {
      refuse(Reason::kIncomplete, "%zu names, %zu positions, %zu velocities, %zu efforts", n, positions.size(),
             rates.size(), torques.size());
      return;
    }
    // Without this check the search below would silently keep the last of two values given for one
    // joint.
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = 0; b < a; ++b)
        if (names[a] == names[b]) return refuse(Reason::kIncomplete, "a joint named twice");
    // In the order left pitch, left roll, right pitch, right roll, with -1 for a joint the target
    // does not name. Names of other joints are ignored, so a target for the whole robot can be
    // sent.
    int index[4];
    for (int j = 0; j < 4; ++j) {
      index[j] = -1;
      for (std::size_t k = 0; k < n; ++k)
        if (names[k] == c_.joints[j]) index[j] = static_cast<int>(k);
    }
    int mask = 0;
    for (int leg = 0; leg < 2; ++leg) {
      const int pitch = index[2 * leg], roll = index[2 * leg + 1];
      if (pitch < 0 && roll < 0) continue;
      if (pitch < 0 || roll < 0)
        return refuse(Reason::kIncomplete, "%s without %s", c_.joints[pitch >= 0 ? 2 * leg : 2 * leg + 1].c_str(),
                      c_.joints[pitch >= 0 ? 2 * leg + 1 : 2 * leg].c_str());
      mask |= 1 << leg;
    }
    if (!mask) return refuse(Reason::kIncomplete, "names no ankle joint");
    // Filled in place, leg by leg. A refusal at the second leg leaves the first one's values here
    // but publishes nothing, and the next target overwrites those fields before it goes out. So
    // both legs are commanded or neither is.
    CmdMotorCtrl& out = commands_[mask];
    std::size_t at = 0;
    for (int leg = 0; leg < 2; ++leg) {
      if (!(mask & (1 << leg))) continue;
      const int i = index[2 * leg], j = index[2 * leg + 1];
      const Pair q = {positions[i], positions[j]};
      // Rates and torques left out count as zero.
      const Pair rate = rates.empty() ? Pair{0, 0} : Pair{rates[i], rates[j]};
      const Pair torque = torques.empty() ? Pair{0, 0} : Pair{torques[i], torques[j]};
      const LegCommand result = legs_[leg]->command(q, rate, torque);
      if (result.reason != Reason::kSolved)
        return refuse(result.reason, "%s target pitch %s, roll %s, torques [%s, %s]; no leg commanded",
                      leg == 0 ? "left" : "right", Num(q[0]).text, Num(q[1]).text, Num(torque[0]).text,
                      Num(torque[1]).text);
      // at follows the order in which makeMessages() pushed the cranks, while k numbers them over
      // both legs: for the right leg alone, at is 0 and 1 while k is 2 and 3.
      for (int limb = 0; limb < 2; ++limb, ++at) {
        const int k = 2 * leg + limb;
        if (!idKnown_[k])
          return refuse(Reason::kNoMotorId, "no motor status has named %s yet, so its id is not known (crank_ids "
                        "gives it); no leg commanded", c_.cranks[k].c_str());
        brivel_msgs::msg::MotorCtrl& m = out.cmds[at];
        m.id = knownId_[k];
        m.position = result.position[limb];
        m.velocity = result.rate[limb];
        m.torque = result.torque[limb];
      }
    }
    // Keeps the target's own stamp where it has one; trajectory points and unstamped targets get
    // the node's time.
    out.stamp = stamp != nullptr && !zero(*stamp) ? *stamp : timeOf(now());
    if (rcl_publish(commandPub_.get(), &out, nullptr) != RCL_RET_OK) rcl_reset_error();
    report(kCommands, Reason::kSolved, "%s", "");
    flush();
  }

  // Unlike report(), this forces the diagnostic out, so a repeated refusal for the same reason is
  // still sent early. The attribute's positions count the hidden this argument, so the format is
  // the third. Text beyond the buffer is cut off.
  void refuse(Reason reason, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail_[kCommands], sizeof detail_[kCommands], format, args);
    va_end(args);
    note(kCommands, reason, true);
    flush();
  }

  // ---- diagnostics ----

  void report(int entry, Reason reason, const char* format, ...) __attribute__((format(printf, 4, 5))) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail_[entry], sizeof detail_[entry], format, args);
    va_end(args);
    note(entry, reason, false);
  }

  // An entry's reason now. A change (or a refused target: force) goes out with the next array
  // within a tenth of the period, the rest once a period, with how often each reason came meanwhile.
  void note(int entry, Reason reason, bool force) {
    ++counts_[entry][static_cast<int>(reason)];
    if (reason != reason_[entry] || force) pending_ = true;
    reason_[entry] = reason;
  }

  void tick() {
    // With a stale_timeout of 0.5 s and a period of 1 s, it ticks every 0.1 s, often enough to
    // send a pending change soon after flush() allows it.
    nextTick_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(std::min(p_.stale_timeout, p_.diagnostic_period / 10)));
    // Stays 0 if the query fails, and skipped statuses then go uncounted until a later query finds
    // one publisher.
    size_t n = 0;  // a publisher that came or went since
    if (rcl_subscription_get_publisher_count(statusSub_.get(), &n) != RCL_RET_OK) rcl_reset_error();
    publishers_ = n;
    const double silent = std::chrono::duration<double>(Clock::now() - lastInput_).count();
    if (silent > p_.stale_timeout)
      for (int leg = 0; leg < 2; ++leg) report(leg, Reason::kStale, "no motor status for %g s", p_.stale_timeout);
    flush();
  }

  static std::uint8_t level(Reason r) {
    switch (r) {
      case Reason::kSolved: return DiagnosticStatus::OK;
      case Reason::kStale: return DiagnosticStatus::STALE;
      case Reason::kSkipped:
      case Reason::kClockJump: return DiagnosticStatus::WARN;
      default: return DiagnosticStatus::ERROR;
    }
  }

  // The input's entry: what happened to the statuses since the last array, worst first.
  void input() {
    // Only the first case that applies gives the text, even if several happened since the last
    // array. The totals that flush() adds as values show the others too.
    if (refused_) {
      report(kInput, Reason::kFutureStamp, "%" PRIu64 " of %" PRIu64 " motor statuses refused since the last report, "
             "stamped more than %g s ahead of the node's clock: %s", refused_, refused_ + received_, p_.future_tolerance,
             futureDetail_);
    } else if (jumps_) {
      report(kInput, Reason::kClockJump, "%s", jumpDetail_);
    } else if (countingWhy_ && received_) {
      report(kInput, Reason::kSolved, "skipped motor statuses not counted: %s",
             countingWhy_ == 1 ? "the middleware gives no sequence numbers" : "not one publisher");
    } else if (skipped_) {
      report(kInput, Reason::kSkipped, "%" PRIu64 " of %" PRIu64 " motor statuses never answered since the last report: "
             "lost, or replaced while the node was busy (it falls behind its input)", skipped_, skipped_ + received_);
    } else if (received_) {
      report(kInput, Reason::kSolved, "every motor status answered (%" PRIu64 " since the last report)", received_);
    } else if (receivedTotal_) {
      report(kInput, Reason::kSolved, "no motor status since the last report");
    }
  }

  void flush() {
    const auto now = Clock::now();
    // The mark for "none sent yet" is handled apart because subtracting the least time point from
    // now would overflow.
    const double wait = lastDiagnostics_ == Clock::time_point::min()
                            ? INFINITY
                            : std::chrono::duration<double>(now - lastDiagnostics_).count();
    // With a period of 1 s, an array goes out after 1 s in any case, and after 0.1 s if a change
    // is pending. Steady bursts of changes are thereby held to ten arrays per period.
    if (wait < p_.diagnostic_period && !(pending_ && wait >= p_.diagnostic_period / 10)) return;
    // Has to come before pending_ is cleared and the counters are reset: it reads those counters,
    // and its own report may set pending_ again, which would send a needless early array next
    // time.
    input();
    pending_ = false;
    lastDiagnostics_ = now;
    // this-> is needed because the local now, a steady time used for the intervals, hides the
    // method that reads the node's ROS clock.
    diagnostics_.header.stamp = timeOf(this->now());
    for (int e = 0; e < kEntries; ++e) {
      DiagnosticStatus& s = diagnostics_.status[e];
      s.level = level(reason_[e]);
      const char* reason = name(reason_[e]);
      // Text is cut to the capacity reserved in makeMessages(), so neither the assignment nor the
      // appends below can allocate.
      const std::size_t room = s.message.capacity();
      s.message.assign(reason, std::min(std::strlen(reason), room));
      if (detail_[e][0] && s.message.size() + 2 < room) {
        s.message.append(": ", 2);
        s.message.append(detail_[e], std::min(std::strlen(detail_[e]), room - s.message.size()));
      }
      if (e == kInput) {
        value(s, "received", receivedTotal_);
        value(s, "skipped", skippedTotal_);
        value(s, "refused", refusedTotal_);
        value(s, "clock_jumps", jumpsTotal_);
      } else {
        for (int r = 0; r < kReasons; ++r)
          if (counts_[e][r]) value(s, name(static_cast<Reason>(r)), counts_[e][r]);
      }
      std::fill(std::begin(counts_[e]), std::end(counts_[e]), 0);
    }
    received_ = skipped_ = refused_ = jumps_ = 0;
    if (rcl_publish(diagnosticPub_.get(), &diagnostics_, nullptr) != RCL_RET_OK) rcl_reset_error();
    // The keys and values go back to the spares, with their room.
    for (DiagnosticStatus& s : diagnostics_.status) {
      // Only after publishing, as the message needs them until then. Without this return the
      // spares would run out and value() would add nothing more.
      for (KeyValue& kv : s.values) spare_.push_back(std::move(kv));
      s.values.clear();
    }
  }

  void value(DiagnosticStatus& s, const char* key, std::uint64_t n) {
    // With no spare left the value is dropped rather than allocated.
    if (spare_.empty()) return;
    KeyValue& kv = spare_.back();
    kv.key.assign(key, std::min(std::strlen(key), kv.key.capacity()));
    // The largest 64-bit count has 20 digits, so this holds it with its terminator, and kKeyRoom
    // holds it too.
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%" PRIu64, n);
    kv.value.assign(digits, static_cast<std::size_t>(length));
    s.values.push_back(std::move(kv));
    spare_.pop_back();
  }

  rcl_context_t* context_;
  rcl_node_t* node_;
  Parameters p_;
  Config c_;
  rcl_allocator_t allocator_ = rcl_get_default_allocator();
  rcl_clock_t clock_{};
  bool clockReady_ = false;
  rcl_lifecycle_state_machine_t lifecycle_{};
  bool lifecycleReady_ = false;
  std::unique_ptr<Leg> legs_[2];

  Publisher jointPub_, commandPub_, diagnosticPub_;
  Subscription statusSub_, targetSub_, pointSub_, clockSub_;
  Service setParameters_, setAtomically_, getParameters_, listParameters_;
  std::vector<Subscription*> subscriptions_;
  std::vector<rcl_service_t*> services_;
  WaitSet waitSet_;

  bool active_ = false;
  MotorStatusMsg status_;
  JointState target_;
  JointTrajectoryPoint point_;
  rosgraph_msgs::msg::Clock clockMsg_;
  JointState jointStates_[4];  // by leg mask: 1 left, 2 right, 3 both
  CmdMotorCtrl commands_[4];
  DiagnosticArray diagnostics_;
  std::vector<KeyValue> spare_;
  // Ids learned from statuses are kept through deactivation and cleanup, so commands can go out
  // after a new activation before the first status arrives.
  std::uint16_t knownId_[4] = {0, 0, 0, 0};
  bool idKnown_[4] = {false, false, false, false};

  Clock::time_point lastInput_{}, lastDiagnostics_ = Clock::time_point::min(), nextTick_{};
  builtin_interfaces::msg::Time lastStamp_{};
  std::uint64_t lastSequence_ = 0;
  // Zero until first asked, so the first status makes countSkipped() query it.
  std::size_t publishers_ = 0;
  int countingWhy_ = 0;  // 0: counted; 1: no sequence numbers; 2: not one publisher
  std::uint64_t received_ = 0, skipped_ = 0, refused_ = 0, jumps_ = 0;  // since the last array
  std::uint64_t receivedTotal_ = 0, skippedTotal_ = 0, refusedTotal_ = 0, jumpsTotal_ = 0;
  // Kept apart from detail_, since the text of the input entry is composed only when an array goes
  // out. Each holds the latest such event.
  char futureDetail_[160] = "", jumpDetail_[160] = "";
  Reason reason_[kEntries] = {};
  char detail_[kEntries][400] = {};
  std::uint64_t counts_[kEntries][kReasons] = {};
  bool pending_ = false;
};

// What the process may do for the loop's timing, by parameter; one line where the system says no.
void realtime(const Parameters& p) {
  // A refusal is only reported and the node carries on without the lock. Both flags are needed:
  // one covers the memory already mapped, the other whatever is mapped later.
  if (p.lock_memory && mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
    std::fprintf(stderr, "%s: lock_memory: the system refused to lock the process's memory (%s); running unlocked "
                 "(raise the memlock limit, ulimit -l, or grant CAP_IPC_LOCK)\n", kName, std::strerror(errno));
  if (p.realtime_priority > 0) {
    sched_param param{};
    // The call below returns its error instead of setting errno, which is why strerror is given
    // that value.
    param.sched_priority = static_cast<int>(p.realtime_priority);
    // This thread only: the middleware's threads, started already, keep their priority.
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (error != 0)
      std::fprintf(stderr, "%s: realtime_priority: the system refused SCHED_FIFO priority %d (%s); running at normal "
                   "priority (raise the rtprio limit, ulimit -r, or grant CAP_SYS_NICE)\n", kName,
                   param.sched_priority, std::strerror(error));
  }
}

// The node's fully qualified name after the command line's remapping.
std::string fullName(rcl_context_t* context) {
  // rcl leaves the name or namespace null where no remapping rule applies, and the defaults step
  // in. Both strings belong to the caller and are freed with the allocator that made them.
  rcl_allocator_t a = rcl_get_default_allocator();
  char *name = nullptr, *ns = nullptr;
  ok(rcl_remap_node_name(nullptr, &context->global_arguments, kName, a, &name), "node name");
  ok(rcl_remap_node_namespace(nullptr, &context->global_arguments, kName, a, &ns), "node namespace");
  std::string n = name ? name : kName, space = ns ? ns : "";
  a.deallocate(name, a.state), a.deallocate(ns, a.state);
  if (space.empty()) space = "/";
  // The root namespace is handled apart to avoid a double slash: "/" and "ankle" give "/ankle",
  // while "/robot" and "ankle" give "/robot/ankle".
  return space == "/" ? "/" + n : space + "/" + n;
}

// Returns 0 after a normal end, 1 when ROS, the node or the autostart fails, and 2 when the
// arguments or parameters are wrong. The context, node and publisher are declared in this order so
// that they are destroyed in reverse, each before what it depends on.
int run(int argc, char** argv) {
  Context context;
  {
    rcl_init_options_t options = rcl_get_zero_initialized_init_options();
    ok(rcl_init_options_init(&options, rcl_get_default_allocator()), "rcl_init_options_init");
    // rcl logs what it cannot parse before it returns why: the one line below says it instead.
    const int level = rcutils_logging_get_default_logger_level();
    rcutils_logging_set_default_logger_level(RCUTILS_LOG_SEVERITY_FATAL);
    const rcl_ret_t ret = rcl_init(argc, argv, &options, context.prepare());
    rcutils_logging_set_default_logger_level(level);
    quiet(rcl_init_options_fini(&options));
    if (ret != RCL_RET_OK) {
      const std::string why = rclError();
      std::fprintf(stderr, "%s: ROS 2 did not start: %s\n", kName, why.c_str());
      // rcl parses --ros-args inside its init: those faults are the user's input.
      return ret == RCL_RET_INVALID_ROS_ARGS || why.find("parse") != std::string::npos ? 2 : 1;
    }
    context.adopt();
  }
  Parameters p;
  Config c;
  {
    rcl_params_t* overrides = nullptr;
    ok(rcl_arguments_get_param_overrides(&context.get()->global_arguments, &overrides), "parameters");
    // The first fault found is the one reported: each later check runs only while why is empty,
    // and c is used only after check() has passed.
    std::string why = readOverrides(overrides, fullName(context.get()), p);
    if (overrides) rcl_yaml_node_struct_fini(overrides);
    // Arguments rcl left unparsed inside --ros-args.
    if (why.empty() && rcl_arguments_get_count_unparsed_ros(&context.get()->global_arguments) > 0)
      why = "ROS 2 did not start: arguments it cannot parse after --ros-args";
    if (why.empty()) why = check(p, c);
    if (!why.empty()) {
      std::fprintf(stderr, "%s: %s\n", kName, why.c_str());
      return 2;
    }
  }
  Node node;
  {
    rcl_node_options_t options = rcl_node_get_default_options();
    const rcl_ret_t ret = rcl_node_init(node.prepare(), kName, "", context.get(), &options);
    if (ret != RCL_RET_OK) {
      std::fprintf(stderr, "%s: the node did not start: %s\n", kName, rclError().c_str());
      return 1;
    }
    node.adopt();
  }
  // Installed before the publisher is made, so a signal during start-up is remembered and spin()
  // returns at its first test.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  AnkleStatePublisher publisher(context.get(), node.get(), p, c);
  // Without autostart the node stays unconfigured and spin() serves the lifecycle services until
  // someone asks for a transition.
  if (p.autostart && !publisher.start()) return 1;
  realtime(p);
  publisher.spin();
  return 0;
}

}  // namespace
}  // namespace ankle_node

int main(int argc, char** argv) {
  try {
    // A failure in the constructor or the loop ends up here, after unwinding has destroyed what
    // run() made. Failures in a transition's own work do not, as change() turns them into a failed
    // transition.
    return ankle_node::run(argc, argv);
  } catch (const ankle_node::Failure& e) {
    std::fprintf(stderr, "ankle_state_publisher: %s\n", e.what());
    return 1;
  }
}
