#include "util/wipe.hpp"
#include "util/wipe_registers.hpp"

#include <sodium.h>

#include <algorithm>

namespace vexlo {

namespace {

template <class J>
void wipe_strings(J& value) {
  if (value.is_string()) {
    wipe_text(value.template get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& child : value) wipe_strings(child);
  }
}

}  // namespace

void wipe_bytes(void* data, std::size_t size) noexcept { sodium_memzero(data, size); }

// Out of line, and doing nothing else: its callers take every volatile vector register for clobbered by a
// call. On Windows xmm6 to xmm15 are the caller's (a callee must keep them): only their upper halves, the
// other registers and zmm16 to zmm31 are cleared there. Elsewhere every vector register is volatile.
__attribute__((noinline)) void wipe_vector_registers() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
#define VEXLO_ZERO_ZMM16_31                                                                        \
  "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"                         \
  "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"                         \
  "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"                         \
  "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"                         \
  "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"                         \
  "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"                         \
  "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"                         \
  "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31"
#if defined(_WIN32)
  // VZEROUPPER clears bits 128 and up of the first sixteen; a VEX-encoded XOR of a register with itself
  // clears it whole.
#define VEXLO_ZERO_VOLATILE_LOW                                                                    \
  "vzeroupper\n\tvpxor %%xmm0, %%xmm0, %%xmm0\n\tvpxor %%xmm1, %%xmm1, %%xmm1\n\t"                   \
  "vpxor %%xmm2, %%xmm2, %%xmm2\n\tvpxor %%xmm3, %%xmm3, %%xmm3\n\tvpxor %%xmm4, %%xmm4, %%xmm4\n\t"  \
  "vpxor %%xmm5, %%xmm5, %%xmm5\n\t"
  if (__builtin_cpu_supports("avx512f")) {
    asm volatile(VEXLO_ZERO_VOLATILE_LOW VEXLO_ZERO_ZMM16_31 ::: "memory");
  } else if (__builtin_cpu_supports("avx")) {
    asm volatile(VEXLO_ZERO_VOLATILE_LOW ::: "memory");
  } else {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5" ::: "memory");
  }
#undef VEXLO_ZERO_VOLATILE_LOW
#else
  if (__builtin_cpu_supports("avx512f")) {
    // VZEROALL clears the first sixteen registers whole; the other sixteen exist with AVX-512 only.
    asm volatile("vzeroall\n\t" VEXLO_ZERO_ZMM16_31 ::: "memory");
  } else if (__builtin_cpu_supports("avx")) {
    asm volatile("vzeroall" ::: "memory");
  } else {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
        "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15" ::: "memory");
  }
#endif
#undef VEXLO_ZERO_ZMM16_31
#endif
}

void wipe_text(std::string& text) {
  // Grown to its capacity first, so that the bytes past the end are ours to zero as well.
  text.resize(text.capacity());
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

void append_wiping(std::string& text, std::string_view more) {
  if (text.size() + more.size() > text.capacity()) {
    std::string grown;
    grown.reserve(std::max(text.capacity() * 2, text.size() + more.size()));
    grown.append(text);
    wipe_text(text);
    text.swap(grown);
  }
  text.append(more);
}

void wipe_json(nlohmann::json& value) { wipe_strings(value); }
void wipe_json(nlohmann::ordered_json& value) { wipe_strings(value); }

}  // namespace vexlo
