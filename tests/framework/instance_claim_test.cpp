// The single-instance guard's reading of the mutex it creates, and on Windows the guard itself against a
// mutex made by an instance this start may not open (one running elevated, say).
#include <gtest/gtest.h>

#include "framework/instance_claim.hpp"

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>

#include "framework/app_inner.hpp"
#include "framework/desktop.hpp"
#endif

namespace vexlo::fw::detail {
namespace {

TEST(InstanceClaim, OnlyAMutexOfOurOwnMakesTheFirstInstance) {
  constexpr std::uint32_t kNone = 0, kAccessDenied = 5, kAlreadyExists = 183, kInvalidName = 123;
  struct Case {
    bool got_handle;
    std::uint32_t error;
    MutexClaim claim;
  } cases[] = {
      {true, kNone, MutexClaim::First},
      {true, kAlreadyExists, MutexClaim::AnotherInstance},
      {false, kAccessDenied, MutexClaim::AnotherInstance},  // it exists, made by an instance we may not open
      {false, kInvalidName, MutexClaim::Unguarded},
  };
  for (const Case& c : cases) EXPECT_EQ(mutex_claim(c.got_handle, c.error), c.claim) << c.got_handle << " " << c.error;
}

#ifdef _WIN32
std::wstring own_sid_text() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[512];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  LPWSTR text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  std::wstring out(text);
  LocalFree(text);
  return out;
}

TEST(SingleInstanceGuard, AMutexThisStartMayNotOpenIsAnotherInstance) {
  auto app = std::make_shared<AppInner>();
  app->config.identifier = "com.vexlo.claim-test." + std::to_string(GetCurrentProcessId());
  std::wstring name = L"Local\\";
  for (char c : app->config.identifier) name += static_cast<wchar_t>(c);
  name += L"-" + own_sid_text();
  // No entry in its access list: nobody may open it, as a normal start may not open one made elevated
  // without the guard's own access list.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE other = CreateMutexW(&attributes, FALSE, name.c_str());
  LocalFree(descriptor);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(CreateMutexW(nullptr, FALSE, name.c_str()), nullptr);
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "the system checks the mutex's access list";

  EXPECT_EQ(acquire_single_instance(*app), InstanceStart::NotAnswered) << "no second instance beside the one holding the mutex";
  CloseHandle(other);

  // Once it is gone, the next start is the instance, and its own mutex lets the user's next start in.
  auto first = std::make_shared<AppInner>();
  first->config.identifier = app->config.identifier;
  ASSERT_EQ(acquire_single_instance(*first), InstanceStart::First);
  HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  EXPECT_NE(opened, nullptr) << GetLastError();
  if (opened) CloseHandle(opened);
  release_single_instance(*first);
}
#endif

}  // namespace
}  // namespace vexlo::fw::detail
