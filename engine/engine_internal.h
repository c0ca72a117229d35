// Engine internals that tests reach: the allocation seam of the control buffer
// and the busy mark.
#pragma once

#include <cstddef>

namespace engine_detail {

// Allocates the control buffer; nullptr means out of memory. The buffer is
// released with std::free. Passing nullptr restores std::malloc.
using ControlAllocator = void* (*)(std::size_t size);
void SetControlAllocator(ControlAllocator allocator);

// True while a build runs (the control buffer exists).
bool EngineBusy();

}  // namespace engine_detail
