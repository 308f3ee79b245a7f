#include <cstdlib>  // on glibc, defines __GLIBC__, which the lines below test

#include "app/run.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main() {
#if defined(__GLIBC__)
  // glibc gives each thread that allocates its own heap ("arena"), up to eight per core, and memory
  // freed in one is not returned while any chunk near its top is alive. The bridge's workers handle
  // large bodies on many threads; two arenas keep that memory shared and bounded.
  mallopt(M_ARENA_MAX, 2);
  // Blocks from 256 KiB up (a page of long entries, its answer, a large row) are mapped of their own
  // and given back when freed. Left to itself glibc raises this bound to the largest block freed so
  // far (up to 32 MiB), and such blocks then stay in the heap once freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  vexlo::run_app();
  return 0;
}
