// The machine's physical memory, to refuse work that cannot fit before the
// operating system has to (0 where it cannot be told).
#pragma once

namespace warpmc::host {

double physical_memory_bytes();

}  // namespace warpmc::host
