// An rcutils allocator that counts its calls, remembers the last block either way and can be told
// to refuse every allocation. The calls reach the newest instance without going through `state`,
// so that a call with a wrong state is counted instead of followed.
#ifndef BRIVEL_TEST__COUNTING_ALLOCATOR_HPP_
#define BRIVEL_TEST__COUNTING_ALLOCATOR_HPP_

#include <cstddef>
#include <cstdlib>

#include "rcutils/allocator.h"

namespace brivel::test
{

struct CountingAllocator
{
  int allocations = 0;
  int deallocations = 0;
  int foreign_state = 0;
  bool refuse = false;
  std::size_t last_size = 0;
  void * last_block = nullptr;
  void * last_released = nullptr;
  int state_token = 0;
  rcutils_allocator_t allocator;

  CountingAllocator()
  {
    allocator = rcutils_get_zero_initialized_allocator();
    allocator.allocate = &allocate;
    allocator.deallocate = &deallocate;
    allocator.state = &state_token;
    active() = this;
  }
  ~CountingAllocator() {active() = nullptr;}
  CountingAllocator(const CountingAllocator &) = delete;
  CountingAllocator & operator=(const CountingAllocator &) = delete;

  rcutils_allocator_t * get() {return &allocator;}

  static CountingAllocator *& active()
  {
    static CountingAllocator * instance = nullptr;
    return instance;
  }
  static CountingAllocator * self(void * state)
  {
    CountingAllocator * c = active();
    if (state != &c->state_token) {++c->foreign_state;}
    return c;
  }
  static void * allocate(std::size_t size, void * state)
  {
    CountingAllocator * c = self(state);
    ++c->allocations;
    c->last_size = size;
    c->last_block = c->refuse ? nullptr : std::malloc(size);
    return c->last_block;
  }
  static void deallocate(void * pointer, void * state)
  {
    CountingAllocator * c = self(state);
    ++c->deallocations;
    c->last_released = pointer;
    std::free(pointer);
  }
};

}  // namespace brivel::test

#endif  // BRIVEL_TEST__COUNTING_ALLOCATOR_HPP_
