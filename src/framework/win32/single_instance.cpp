// Single-instance guard on Windows: the first process owns a named mutex in the session's namespace
// and serves a named pipe; a later process finds the mutex, hands its arguments over the pipe and ends.
// Both names carry the user's SID, the access lists of mutex and pipe admit only that user, and each side
// checks that the process at the other end runs as the same user: a name alone proves nothing. Both
// objects carry a medium integrity label, so the user's normal start can open them and hand over to an
// instance that runs elevated; one that still cannot open the mutex (access denied) also knows that an
// instance of this user runs, and never starts a second one beside it. Every transfer on the pipe has a
// deadline on both ends, so a client that connects and stays silent holds the pipe for that long at most.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/app_inner.hpp"
#include "framework/desktop.hpp"
#include "framework/instance_claim.hpp"
#include "framework/instance_message.hpp"
#include "platform/win32/handle.hpp"

namespace vexlo::fw::detail {
namespace {

using platform::win32::Handle;
using Clock = std::chrono::steady_clock;

DWORD millis_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

// The TokenUser SID bytes of a process (this one when `process` is null).
std::vector<std::uint8_t> process_user_sid(HANDLE process) {
  Handle token;
  if (!OpenProcessToken(process ? process : GetCurrentProcess(), TOKEN_QUERY, token.out())) return {};
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
  DWORD length = GetLengthSid(user->User.Sid);
  auto* bytes = static_cast<std::uint8_t*>(user->User.Sid);
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

std::wstring sid_text(const std::vector<std::uint8_t>& sid) {
  LPWSTR text = nullptr;
  if (sid.empty() || !ConvertSidToStringSidW(const_cast<std::uint8_t*>(sid.data()), &text)) return L"";
  std::wstring out(text);
  LocalFree(text);
  return out;
}

// True when the process with this id runs as `sid`.
bool same_user(DWORD pid, const std::vector<std::uint8_t>& sid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  auto other = process_user_sid(process.get());
  return !other.empty() && other == sid;
}

// One overlapped read or write on the pipe that ends by the deadline: the bytes moved, or none when it
// failed or the deadline passed first (the transfer is then cancelled and its end waited for).
std::optional<DWORD> transfer(HANDLE pipe, bool write, void* data, DWORD size, Clock::time_point deadline) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return std::nullopt;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  BOOL done = write ? WriteFile(pipe, data, size, nullptr, &overlapped) : ReadFile(pipe, data, size, nullptr, &overlapped);
  if (!done && GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  DWORD moved = 0;
  if (!done && WaitForSingleObject(event.get(), millis_left(deadline)) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &overlapped);
    GetOverlappedResult(pipe, &overlapped, &moved, TRUE);  // the buffer stays ours until the cancel is done
    return std::nullopt;
  }
  if (!GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) return std::nullopt;
  return moved;
}

bool write_exact(HANDLE pipe, const void* data, DWORD size, Clock::time_point deadline) {
  auto* in = static_cast<const char*>(data);
  while (size > 0) {
    auto put = transfer(pipe, true, const_cast<char*>(in), size, deadline);
    if (!put || *put == 0) return false;
    in += *put;
    size -= *put;
  }
  return true;
}

bool read_exact(HANDLE pipe, void* data, DWORD size, Clock::time_point deadline) {
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    auto got = transfer(pipe, false, out, size, deadline);
    if (!got || *got == 0) return false;
    out += *got;
    size -= *got;
  }
  return true;
}

// Waits for the next client; false when the pipe failed.
bool wait_for_client(HANDLE pipe) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  if (ConnectNamedPipe(pipe, &overlapped)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_PIPE_CONNECTED) return true;
  if (error != ERROR_IO_PENDING) return false;
  DWORD ignored = 0;
  return GetOverlappedResult(pipe, &overlapped, &ignored, TRUE) != FALSE;
}

struct InstanceGuard {
  Handle mutex;
  Handle pipe;
  std::wstring pipe_name;
  std::vector<std::uint8_t> sid;
  std::atomic<bool> stopping{false};
};

std::wstring base_name(const AppInner& app, const std::vector<std::uint8_t>& sid) {
  std::wstring name;
  for (unsigned char c : app.config.identifier) name += static_cast<wchar_t>(c);
  return name + L"-" + sid_text(sid);
}

// Full access for the user alone, no inherited entries, and a medium integrity label: without it an object
// made by an elevated instance keeps the user's normal starts out (no write up).
struct UserOnlySecurity {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  explicit UserOnlySecurity(const std::wstring& sid) {
    // Where the system cannot take the label, the user's access list alone.
    for (const std::wstring& sddl : {L"D:P(A;;GA;;;" + sid + L")S:(ML;;NW;;;ME)", L"D:P(A;;GA;;;" + sid + L")"}) {
      if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        attributes.lpSecurityDescriptor = descriptor;
        return;
      }
    }
  }
  ~UserOnlySecurity() {
    if (descriptor) LocalFree(descriptor);
  }
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
  SECURITY_ATTRIBUTES* get() { return descriptor ? &attributes : nullptr; }
};

// Second process: the first may still be creating its pipe, or serving another start. True once the
// first instance acknowledged the message; a pipe this start may not open, or whose server runs as
// another user, is no instance to hand over to.
bool hand_over(const std::wstring& pipe_name, const std::vector<std::uint8_t>& sid) {
  std::string message = own_instance_message();
  const auto give_up = Clock::now() + kHandOverConnectWindow;
  while (Clock::now() < give_up) {
    // Identification level only: the server may check who we are but not act as us.
    Handle pipe(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
      DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED) return false;  // an instance whose pipe this start may not open
      if (error == ERROR_PIPE_BUSY)
        WaitNamedPipeW(pipe_name.c_str(), std::min<DWORD>(millis_left(give_up) + 1, 2000));
      else
        Sleep(100);
      continue;
    }
    ULONG server_pid = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &server_pid) || !same_user(server_pid, sid)) return false;
    const auto deadline = std::min(Clock::now() + kHandOverDeadline, give_up);
    auto size = static_cast<std::uint32_t>(message.size());
    char ack[2] = {};
    if (write_exact(pipe.get(), &size, sizeof size, deadline) && write_exact(pipe.get(), message.data(), size, deadline) &&
        read_exact(pipe.get(), ack, sizeof ack, deadline) && ack[0] == 'o' && ack[1] == 'k')
      return true;
    Sleep(100);  // dropped unanswered: the instance was busy; try again within the window
  }
  return false;
}

std::string read_message(HANDLE pipe, Clock::time_point deadline) {
  std::uint32_t size = 0;
  if (!read_exact(pipe, &size, sizeof size, deadline) || size > kInstanceMessageLimit) return {};
  std::string data(size, '\0');
  if (size > 0 && !read_exact(pipe, data.data(), size, deadline)) return {};
  return data;
}

void serve(std::weak_ptr<AppInner> weak, std::shared_ptr<InstanceGuard> guard) {
  // A release while a client is served is seen once that client is done.
  while (!guard->stopping.load()) {
    bool connected = wait_for_client(guard->pipe.get());
    if (guard->stopping.load()) return;
    if (connected) {
      const auto deadline = Clock::now() + kHandOverDeadline;
      ULONG client_pid = 0;
      bool trusted = GetNamedPipeClientProcessId(guard->pipe.get(), &client_pid) && same_user(client_pid, guard->sid);
      std::string data = trusted ? read_message(guard->pipe.get(), deadline) : std::string();
      if (!data.empty()) write_exact(guard->pipe.get(), "ok", 2, deadline);
      if (auto app = weak.lock(); app && !data.empty()) deliver_instance_message(app, data);
    } else {
      Sleep(10);  // a pipe that keeps failing is not spun on
    }
    DisconnectNamedPipe(guard->pipe.get());
  }
}

Handle create_pipe(const std::wstring& name, const std::wstring& sid) {
  UserOnlySecurity security(sid);
  if (!security.get()) return Handle();
  // The first instance of the name only: a pipe someone else made first is never ours to serve.
  return Handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
                                 4096, 0, security.get()));
}

}  // namespace

InstanceStart acquire_single_instance(AppInner& app) {
  auto guard = std::make_shared<InstanceGuard>();
  guard->sid = process_user_sid(nullptr);
  std::wstring sid = sid_text(guard->sid);
  if (sid.empty()) return InstanceStart::First;  // cannot guard: run rather than refuse
  std::wstring name = base_name(app, guard->sid);
  guard->pipe_name = L"\\\\.\\pipe\\" + name;
  UserOnlySecurity security(sid);
  guard->mutex = Handle(CreateMutexW(security.get(), FALSE, (L"Local\\" + name).c_str()));
  const MutexClaim claim = mutex_claim(guard->mutex.get() != nullptr, GetLastError());
  if (claim == MutexClaim::Unguarded) return InstanceStart::First;
  if (claim == MutexClaim::AnotherInstance)
    return hand_over(guard->pipe_name, guard->sid) ? InstanceStart::HandedOver : InstanceStart::NotAnswered;
  guard->pipe = create_pipe(guard->pipe_name, sid);
  if (!guard->pipe) {
    app.instance_guard = guard;  // the mutex alone still keeps later starts out
    return InstanceStart::First;
  }
  app.instance_guard = guard;
  std::thread(serve, app.weak_from_this(), guard).detach();
  return InstanceStart::First;
}

void release_single_instance(AppInner& app) {
  auto guard = std::static_pointer_cast<InstanceGuard>(app.instance_guard);
  app.instance_guard.reset();
  if (!guard) return;
  guard->stopping.store(true);
  // Wakes the serving thread from its wait for a client; it sees `stopping` and ends.
  Handle wake(CreateFileW(guard->pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  guard->mutex.reset();
}

}  // namespace vexlo::fw::detail
