// The memory of the package's matrices. Each fresh page costs a fault when it is first
// written, and in 4 KiB pages the copy of H at n = 4000 has 32768 of them: on a virtual
// machine that is 70 ms, more than the Cholesky factorisation of the same matrix takes on a
// multi-threaded BLAS, and freeing them again costs another 8 ms. Matrices of 8 MiB and more
// are therefore aligned to 2 MiB and offered to the kernel for transparent huge pages, which it
// grants where it has them (512 times fewer faults); smaller ones are aligned as Armadillo
// aligns them. Everything is released with std::free.

#include "aux_quant.h"

#if defined(MADV_HUGEPAGE)

namespace tesrin {

void* acquire_memory(std::size_t bytes) {
  const std::size_t huge_page = std::size_t(1) << 21;
  const bool large = bytes >= 4 * huge_page;
  void* memory = nullptr;
  if (posix_memalign(&memory, large ? huge_page : 32, bytes) != 0) return nullptr;
  if (large) madvise(memory, bytes, MADV_HUGEPAGE);  // advice: refused, nothing changes
  return memory;
}

}  // namespace tesrin

#endif
