// Service introspection events of brivel_msgs: one generic create and destroy, which the library
// stamps out once per service of the catalogue.
#ifndef BRIVEL_TYPESUPPORT_CPP__SERVICE_EVENT_HPP_
#define BRIVEL_TYPESUPPORT_CPP__SERVICE_EVENT_HPP_

#include <algorithm>
#include <iterator>
#include <new>
#include <stdexcept>

#include "rcutils/allocator.h"
#include "rosidl_runtime_c/service_type_support_struct.h"

namespace brivel
{

// A block from the caller's allocator, handed back unless released to the caller.
class AllocatorBlock
{
public:
  AllocatorBlock(rcutils_allocator_t * allocator, void * block)
  : allocator_(allocator), block_(block) {}
  AllocatorBlock(const AllocatorBlock &) = delete;
  AllocatorBlock & operator=(const AllocatorBlock &) = delete;
  ~AllocatorBlock()
  {
    if (block_) {
      allocator_->deallocate(block_, allocator_->state);
    }
  }
  void * release() noexcept
  {
    void * block = block_;
    block_ = nullptr;
    return block;
  }

private:
  rcutils_allocator_t * allocator_;
  void * block_;
};

// The event block comes from the caller's allocator; the request and response copies inside it
// come from the standard allocator, like any other C++ message.
template<typename Srv>
void * create_service_event(
  const rosidl_service_introspection_info_t * info, rcutils_allocator_t * allocator,
  const void * request, const void * response)
{
  using Event = typename Srv::Event;
  if (info == nullptr) {
    throw std::invalid_argument("service introspection info struct cannot be null");
  }
  if (allocator == nullptr) {
    throw std::invalid_argument("allocator cannot be null");
  }
  void * memory = allocator->allocate(sizeof(Event), allocator->state);
  if (memory == nullptr) {
    throw std::invalid_argument("allocation failed for service event message");
  }
  AllocatorBlock block(allocator, memory);
  Event * event = new (memory) Event();

  event->info.event_type = info->event_type;
  event->info.sequence_number = info->sequence_number;
  event->info.stamp.sec = info->stamp_sec;
  event->info.stamp.nanosec = info->stamp_nanosec;
  std::copy(std::begin(info->client_gid), std::end(info->client_gid), event->info.client_gid.begin());

  try {
    if (request != nullptr) {
      event->request.push_back(*static_cast<const typename Srv::Request *>(request));
    }
    if (response != nullptr) {
      event->response.push_back(*static_cast<const typename Srv::Response *>(response));
    }
  } catch (...) {
    event->~Event();  // `block` then goes back to the caller's allocator
    throw;
  }
  return block.release();
}

// A null event or allocator cannot have come from create: refuse it rather than crash.
template<typename Srv>
bool destroy_service_event(void * event, rcutils_allocator_t * allocator) noexcept
{
  using Event = typename Srv::Event;
  if (event == nullptr || allocator == nullptr) {
    return false;
  }
  static_cast<Event *>(event)->~Event();  // members in reverse: response, then request
  allocator->deallocate(event, allocator->state);
  return true;
}

}  // namespace brivel

#endif  // BRIVEL_TYPESUPPORT_CPP__SERVICE_EVENT_HPP_
