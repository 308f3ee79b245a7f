#pragma once
// One open file held across several reads or writes, with the operating system's own calls (no stdio
// buffering, no inherited handles); closed when the object goes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vexlo {

class OpenFile {
 public:
  // An existing regular file for reading (a folder, device or pipe is refused without waiting on it).
  static std::expected<OpenFile, std::error_code> open_regular(const std::filesystem::path& file);
  // A new file for writing; fails when the name already exists.
  static std::expected<OpenFile, std::error_code> create_new(const std::filesystem::path& file);

  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  std::uint64_t size() const { return size_; }
  // Exactly `length` bytes from `offset` into `out`; false on a failure, a shorter file, or when `length`
  // bytes cannot be held.
  bool read_at(std::uint64_t offset, std::size_t length, std::string& out) const;
  // Writes every byte at the end of what was written so far.
  std::error_code write(std::string_view bytes);
  // Has the written bytes reach the disk.
  std::error_code sync();
  // Closes now; further calls do nothing.
  std::error_code close();

 private:
#ifdef _WIN32
  using Native = void*;
  static constexpr Native kClosed = nullptr;
#else
  using Native = int;
  static constexpr Native kClosed = -1;
#endif
  explicit OpenFile(Native native, std::uint64_t size) : native_(native), size_(size) {}
  Native native_ = kClosed;
  std::uint64_t size_ = 0;
};

}  // namespace vexlo
