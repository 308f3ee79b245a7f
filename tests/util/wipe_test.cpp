#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "util/wipe.hpp"
#include "util/wipe_registers.hpp"

namespace vexlo {
namespace {

// The bytes of the text's own buffer, up to its capacity: what a later reader of the freed block sees.
bool buffer_is_zero(const std::string& text, std::size_t capacity) {
  const char* bytes = text.data();
  return std::all_of(bytes, bytes + capacity, [](char c) { return c == 0; });
}

TEST(Wipe, ZeroesTheWholeBufferOfEveryStringValue) {
  std::string secret = "correct horse battery staple, long enough for the heap";
  secret.reserve(200);
  const std::size_t capacity = secret.capacity();
  wipe_text(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.capacity(), capacity);
  EXPECT_TRUE(buffer_is_zero(secret, capacity));

  nlohmann::ordered_json entry = {{"password", "p4ssw0rd-that-is-not-short-at-all"},
                                  {"nested", {{"notes", {"line one of the notes", 7}}}},
                                  {"id", 3}};
  std::string& password = entry["password"].get_ref<std::string&>();
  std::string& notes = entry["nested"]["notes"][0].get_ref<std::string&>();
  const std::size_t password_capacity = password.capacity(), notes_capacity = notes.capacity();
  wipe_json(entry);
  EXPECT_TRUE(buffer_is_zero(password, password_capacity));
  EXPECT_TRUE(buffer_is_zero(notes, notes_capacity));
  EXPECT_EQ(entry["id"], 3);
  EXPECT_EQ(entry["nested"]["notes"][1], 7);
  EXPECT_TRUE(entry.contains("password"));
}

#if defined(_WIN32) && defined(__x86_64__)
// xmm6 to xmm15 belong to the caller on Windows: the call keeps all ten as they were. The registers
// are loaded, the call made and the registers read back within one piece of assembly, so that nothing
// of the compiler's own saving comes between (it would keep them for the caller whatever the callee did).
TEST(Wipe, VectorRegisterWipeKeepsWhatACalleeMustPreserve) {
  alignas(16) unsigned char before[10][16];
  alignas(16) unsigned char after[10][16] = {};
  for (int r = 0; r < 10; ++r)
    for (int b = 0; b < 16; ++b) before[r][b] = static_cast<unsigned char>(0xA0 + r * 16 + b);
  void (*call)() noexcept = &wipe_vector_registers;
  // The stack is aligned to 16 bytes at the call, with the 32 bytes of shadow space a callee may use.
  asm volatile(
      "movdqu 0(%[in]), %%xmm6\n\tmovdqu 16(%[in]), %%xmm7\n\tmovdqu 32(%[in]), %%xmm8\n\t"
      "movdqu 48(%[in]), %%xmm9\n\tmovdqu 64(%[in]), %%xmm10\n\tmovdqu 80(%[in]), %%xmm11\n\t"
      "movdqu 96(%[in]), %%xmm12\n\tmovdqu 112(%[in]), %%xmm13\n\tmovdqu 128(%[in]), %%xmm14\n\t"
      "movdqu 144(%[in]), %%xmm15\n\t"
      "mov %%rsp, %%rbx\n\tand $-16, %%rsp\n\tsub $32, %%rsp\n\tcall *%[fn]\n\tmov %%rbx, %%rsp\n\t"
      "movdqu %%xmm6, 0(%[out])\n\tmovdqu %%xmm7, 16(%[out])\n\tmovdqu %%xmm8, 32(%[out])\n\t"
      "movdqu %%xmm9, 48(%[out])\n\tmovdqu %%xmm10, 64(%[out])\n\tmovdqu %%xmm11, 80(%[out])\n\t"
      "movdqu %%xmm12, 96(%[out])\n\tmovdqu %%xmm13, 112(%[out])\n\tmovdqu %%xmm14, 128(%[out])\n\t"
      "movdqu %%xmm15, 144(%[out])"
      : [fn] "+a"(call)
      : [in] "S"(before), [out] "D"(after)
      : "rbx", "rcx", "rdx", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
        "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory", "cc");
  for (int r = 0; r < 10; ++r)
    EXPECT_TRUE(std::equal(before[r], before[r] + 16, after[r])) << "xmm" << r + 6 << " was not kept";
}
#endif

}  // namespace
}  // namespace vexlo
