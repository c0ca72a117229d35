// Engine internals that tests reach: the allocation seam of the control buffer
// and the busy mark; and the header read the engine's readers share.
#pragma once

#include <cstddef>
#include <cstdio>

#include "mdf_format.h"

namespace tavisto::engine::detail {

// Allocates the control buffer; nullptr means out of memory. The buffer is
// released with std::free. Passing nullptr restores std::malloc.
using ControlAllocator = void* (*)(std::size_t size);
void SetControlAllocator(ControlAllocator allocator);

// True while an apply runs (the control buffer exists).
bool EngineBusy();

// Reads the 128-byte header from the file's position; bytes the file can't
// deliver read as zeros. False when the file ended inside it.
bool ReadHeader(std::FILE* file, mdf::MdfHeader* header);

}  // namespace tavisto::engine::detail
