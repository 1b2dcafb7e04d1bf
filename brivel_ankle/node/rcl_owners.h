// Small owners of rcl handles: each finalises its handle once, in reverse order of creation, and
// none can be copied. A failed rcl call is a Failure with rcl's error text (its source location cut).
#pragma once

#include <stdexcept>
#include <string>

#include "rcl/error_handling.h"
#include "rcl/rcl.h"

namespace ankle_node {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// rcl's error text without the ", at file.c:123" it appends, and reset.
inline std::string rclError() {
  std::string text = rcl_get_error_string().str;
  rcl_reset_error();
  const auto at = text.rfind(", at ");
  if (at != std::string::npos && text.find(':', at) != std::string::npos) text.erase(at);
  return text;
}

// For the calls whose failure leaves nothing to do (finalising on the way out).
inline void quiet(rcl_ret_t ret) {
  if (ret != RCL_RET_OK) rcl_reset_error();
}

inline void ok(rcl_ret_t ret, const char* what) {
  if (ret != RCL_RET_OK) throw Failure(std::string(what) + ": " + rclError());
}

// A handle finalised with its node: rcl_publisher_t, rcl_subscription_t, rcl_service_t.
template <typename Handle, rcl_ret_t (*Fini)(Handle*, rcl_node_t*)>
class NodeOwned {
 public:
  NodeOwned() = default;
  NodeOwned(const NodeOwned&) = delete;
  NodeOwned& operator=(const NodeOwned&) = delete;
  ~NodeOwned() { reset(); }
  // The handle to initialise with node; owned from then on (call adopt after a successful init).
  Handle* prepare(rcl_node_t* node) {
    reset();
    node_ = node;
    return &handle_;
  }
  void adopt() { owned_ = true; }
  void reset() {
    if (owned_) quiet(Fini(&handle_, node_));
    owned_ = false;
  }
  bool valid() const { return owned_; }
  Handle* get() { return &handle_; }
  const Handle* get() const { return &handle_; }

 private:
  Handle handle_{};
  rcl_node_t* node_ = nullptr;
  bool owned_ = false;
};

using Publisher = NodeOwned<rcl_publisher_t, rcl_publisher_fini>;
using Subscription = NodeOwned<rcl_subscription_t, rcl_subscription_fini>;
using Service = NodeOwned<rcl_service_t, rcl_service_fini>;

// The context: initialised by rcl_init, shut down and finalised here.
class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() {
    if (initialised_) {
      if (rcl_context_is_valid(&context_)) quiet(rcl_shutdown(&context_));
      quiet(rcl_context_fini(&context_));
    }
  }
  rcl_context_t* prepare() { return &context_; }
  void adopt() { initialised_ = true; }
  rcl_context_t* get() { return &context_; }

 private:
  rcl_context_t context_ = rcl_get_zero_initialized_context();
  bool initialised_ = false;
};

class Node {
 public:
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() {
    if (initialised_) quiet(rcl_node_fini(&node_));
  }
  rcl_node_t* prepare() { return &node_; }
  void adopt() { initialised_ = true; }
  rcl_node_t* get() { return &node_; }

 private:
  rcl_node_t node_ = rcl_get_zero_initialized_node();
  bool initialised_ = false;
};

class WaitSet {
 public:
  WaitSet() = default;
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;
  ~WaitSet() {
    if (initialised_) quiet(rcl_wait_set_fini(&set_));
  }
  void init(rcl_context_t* context, size_t subscriptions, size_t services) {
    if (initialised_) {
      ok(rcl_wait_set_resize(&set_, subscriptions, 0, 0, 0, services, 0), "rcl_wait_set_resize");
    } else {
      ok(rcl_wait_set_init(&set_, subscriptions, 0, 0, 0, services, 0, context, rcl_get_default_allocator()),
         "rcl_wait_set_init");
      initialised_ = true;
    }
  }
  rcl_wait_set_t* get() { return &set_; }

 private:
  rcl_wait_set_t set_ = rcl_get_zero_initialized_wait_set();
  bool initialised_ = false;
};

}  // namespace ankle_node
