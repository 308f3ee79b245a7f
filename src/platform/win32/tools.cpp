// System tools run without a console window, their standard output read through a pipe that only the
// child inherits.
#include "platform/tools.hpp"

#include <windows.h>
#include <taskschd.h>

#include "platform/win32/handle.hpp"
#include "platform/win32/system_error.hpp"
#include "platform/win32/wide.hpp"
#include "util/command_line.hpp"
#include "util/path_text.hpp"

namespace vexlo::platform {

// Blocks until the tool has ended and its output is closed; there is no timeout. A nonzero exit
// code is still a result, handed back in ToolRun, while the error string stands for a Win32 call
// that failed here.
std::expected<ToolRun, std::string> run_hidden_and_wait(const std::filesystem::path& exe,
                                                        const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win32::Handle read_end, write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) return std::unexpected(win32::last_error_text());
  if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return std::unexpected(win32::last_error_text());

  // Only the pipe's write end goes to the child, not whatever else happens to be inheritable right now.
  SIZE_T list_size = 0;
  // This first call only measures: it fails, but writes the bytes needed for one attribute to
  // list_size.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<std::uint8_t> list_storage(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return std::unexpected(win32::last_error_text());
  // The attribute list keeps the address of this variable, not a copy of the handle, so it has to
  // live until the list is deleted.
  HANDLE inherited = write_end.get();
  bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited, sizeof inherited,
                                          nullptr, nullptr) != 0;
  // Fetched right away, because later API calls may overwrite the thread's last error; start_error
  // below is taken before the list is deleted for the same reason.
  std::string list_error = listed ? std::string() : win32::last_error_text();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.lpAttributeList = list;
  // CreateProcessW may write into its command line, so it gets a mutable string of our own.
  std::wstring command_line = win32::to_wide(build_windows_command_line(path_to_utf8(exe), args));
  PROCESS_INFORMATION info{};
  bool started = listed && CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                          nullptr, nullptr, &startup.StartupInfo, &info) != 0;
  std::string start_error = started ? std::string() : listed ? win32::last_error_text() : list_error;
  DeleteProcThreadAttributeList(list);
  if (!started) return std::unexpected(start_error);
  win32::Handle process(info.hProcess);
  CloseHandle(info.hThread);
  // Our copy of the write end goes, so the read ends when the child (and anything it started) closes it.
  write_end.reset();

  ToolRun run;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
  // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit, and
  // both sides would hang.
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return std::unexpected(win32::last_error_text());
  // Codes with the top bit set turn negative: 0xC0000005 becomes -1073741819.
  run.exit_code = static_cast<int>(code);
  return run;
}

namespace {

// Releases its interface at the end of the scope; p stays null when the call meant to fill it
// failed, and then nothing is released.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
};

struct Bstr {
  BSTR b;
  explicit Bstr(const std::string& text) : b(SysAllocString(win32::to_wide(text).c_str())) {}
  ~Bstr() { SysFreeString(b); }
};

// VariantInit runs first through the delegated constructor, and VariantClear later frees the
// string because vt says VT_BSTR.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  explicit Variant(const std::string& text) : Variant() {
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(win32::to_wide(text).c_str());
  }
  ~Variant() { VariantClear(&v); }
};

std::string com_error(const char* what, HRESULT hr) {
  return std::string(what) + ": " + win32::error_text(static_cast<DWORD>(hr));
}

}  // namespace

std::expected<void, std::string> register_scheduled_task(const std::string& name, const std::string& xml,
                                                         const std::string& user_sid) {
  // Its own apartment for the call, left as it was found.
  HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE (already initialized) also counts as success and needs its CoUninitialize; a thread
  // already in another kind of apartment gives a failure, and its COM is used without being
  // closed. Declared before the interface pointers, this is destroyed after them, so they are
  // released while COM is still up.
  struct Uninit {
    bool owned;
    ~Uninit() {
      if (owned) CoUninitialize();
    }
  } uninit{SUCCEEDED(init)};
  ComPtr<ITaskService> service;
  HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                reinterpret_cast<void**>(&service.p));
  if (FAILED(hr)) return std::unexpected(com_error("Task Scheduler", hr));
  // Empty variants make Connect use the local computer and the caller's own credentials.
  Variant none;
  if (FAILED(hr = service.p->Connect(none.v, none.v, none.v, none.v))) return std::unexpected(com_error("Connect", hr));
  ComPtr<ITaskFolder> root;
  Bstr root_path("\\");
  if (FAILED(hr = service.p->GetFolder(root_path.b, &root.p))) return std::unexpected(com_error("GetFolder", hr));
  ComPtr<IRegisteredTask> task;
  Bstr task_name(name), definition(xml);
  Variant user(user_sid);
  // An existing task of the same name is replaced. The interactive token logon runs the task in
  // the user's own session, so the password argument stays empty.
  hr = root.p->RegisterTask(task_name.b, definition.b, TASK_CREATE_OR_UPDATE, user.v, none.v,
                            TASK_LOGON_INTERACTIVE_TOKEN, none.v, &task.p);
  if (FAILED(hr)) return std::unexpected(com_error("RegisterTask", hr));
  return {};
}

}  // namespace vexlo::platform
