// Single-instance guard on Windows: the first process owns a named mutex in the session's namespace
// and serves a named pipe; a later process finds the mutex, hands its arguments over the pipe and ends.
// Both names carry the user's SID, the pipe's access list admits only that user, and each side checks
// that the process at the other end runs as the same user: a name alone proves nothing.
#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/app_inner.hpp"
#include "framework/desktop.hpp"
#include "framework/instance_message.hpp"
#include "platform/win32/handle.hpp"

namespace vexlo::fw::detail {
namespace {

constexpr std::uint32_t kMessageLimit = 1 << 20;

using platform::win32::Handle;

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

bool write_exact(HANDLE pipe, const void* data, DWORD size) {
  DWORD written = 0;
  return WriteFile(pipe, data, size, &written, nullptr) && written == size;
}

bool read_exact(HANDLE pipe, void* data, DWORD size) {
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, out, size, &got, nullptr) || got == 0) return false;
    out += got;
    size -= got;
  }
  return true;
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

// Second process: the first may still be creating its pipe, or serving another start.
void hand_over(const std::wstring& pipe_name, const std::vector<std::uint8_t>& sid) {
  std::string message = own_instance_message();
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Identification level only: the server may check who we are but not act as us.
    Handle pipe(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
      if (GetLastError() == ERROR_PIPE_BUSY)
        WaitNamedPipeW(pipe_name.c_str(), 2000);
      else
        Sleep(100);
      continue;
    }
    ULONG server_pid = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &server_pid) || !same_user(server_pid, sid)) return;
    auto size = static_cast<std::uint32_t>(message.size());
    if (!write_exact(pipe.get(), &size, sizeof size) || !write_exact(pipe.get(), message.data(), size)) return;
    char ack[2];
    read_exact(pipe.get(), ack, sizeof ack);
    return;
  }
}

std::string read_message(HANDLE pipe) {
  std::uint32_t size = 0;
  if (!read_exact(pipe, &size, sizeof size) || size > kMessageLimit) return {};
  std::string data(size, '\0');
  if (size > 0 && !read_exact(pipe, data.data(), size)) return {};
  return data;
}

void serve(std::weak_ptr<AppInner> weak, std::shared_ptr<InstanceGuard> guard) {
  for (;;) {
    BOOL connected = ConnectNamedPipe(guard->pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (guard->stopping.load()) return;
    if (connected) {
      ULONG client_pid = 0;
      bool trusted = GetNamedPipeClientProcessId(guard->pipe.get(), &client_pid) && same_user(client_pid, guard->sid);
      std::string data = trusted ? read_message(guard->pipe.get()) : std::string();
      if (trusted) write_exact(guard->pipe.get(), "ok", 2);
      FlushFileBuffers(guard->pipe.get());
      if (auto app = weak.lock(); app && !data.empty()) deliver_instance_message(app, data);
    }
    DisconnectNamedPipe(guard->pipe.get());
  }
}

Handle create_pipe(const std::wstring& name, const std::wstring& sid) {
  // Full access for the user alone; no inherited entries.
  std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return Handle();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // The first instance of the name only: a pipe someone else made first is never ours to serve.
  Handle pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
                               4096, 0, &attributes));
  LocalFree(descriptor);
  return pipe;
}

}  // namespace

bool acquire_single_instance(AppInner& app) {
  auto guard = std::make_shared<InstanceGuard>();
  guard->sid = process_user_sid(nullptr);
  std::wstring sid = sid_text(guard->sid);
  if (sid.empty()) return true;  // cannot guard: run rather than refuse
  std::wstring name = base_name(app, guard->sid);
  guard->pipe_name = L"\\\\.\\pipe\\" + name;
  guard->mutex = Handle(CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str()));
  DWORD error = GetLastError();
  if (!guard->mutex) return true;
  if (error == ERROR_ALREADY_EXISTS) {
    hand_over(guard->pipe_name, guard->sid);
    return false;
  }
  guard->pipe = create_pipe(guard->pipe_name, sid);
  if (!guard->pipe) {
    app.instance_guard = guard;  // the mutex alone still keeps later starts out
    return true;
  }
  app.instance_guard = guard;
  std::thread(serve, app.weak_from_this(), guard).detach();
  return true;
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
