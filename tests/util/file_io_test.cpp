/*
 * Exercises the file helpers on real files. The fixture makes a fresh folder for each test and
 * deletes it afterwards, so the tests share no files. The first tests go through the free
 * functions that write, append and read by path; the last drives OpenFile, first as the writer of
 * a new file, then as a reader of ranges of the same bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "util/file_io.hpp"
#include "util/open_file.hpp"
#include "util/path_text.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
 protected:
  // Two random draws go into the name so that runs sharing the temp folder do not collide, and the
  // Chinese part puts non-ASCII text into the tests' paths.
  FileIo() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / path_from_utf8("vexlo-文件-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  ~FileIo() override {
    // With an error_code, remove_all reports a file system failure instead of throwing, which
    // would end the program from a destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(FileIo, WritesAppendsAndReadsBackUnderANonAsciiName) {
  fs::path file = dir_ / path_from_utf8("设置.json");
  // The result of write_file_durably is true on failure, that of append_file true on success, so
  // the two are asserted opposite ways.
  ASSERT_FALSE(write_file_durably(file, "first\n"));
  ASSERT_FALSE(write_file_durably(file, "second\n"));  // replaces
  ASSERT_TRUE(append_file(file, "third\n"));
  std::string text;
  EXPECT_EQ(read_regular_file(file, 1024, text), ReadOutcome::Text);
  EXPECT_EQ(text, "second\nthird\n");
  EXPECT_EQ(path_to_utf8(file.filename()), "设置.json");
}

TEST_F(FileIo, RefusesWhatIsNoRegularFileOrTooLarge) {
  fs::path file = dir_ / "big";
  ASSERT_FALSE(write_file_durably(file, std::string(100, 'x')));
  struct Case {
    fs::path path;
    std::int64_t max_bytes;
    ReadOutcome outcome;
  } cases[] = {
      {file, 100, ReadOutcome::Text},
      {file, 99, ReadOutcome::TooLarge},
      {dir_, 1024, ReadOutcome::Unreadable},
      {dir_ / "missing", 1024, ReadOutcome::Unreadable},
  };
  // The limit is inclusive: 100 bytes are read with max_bytes 100 and are TooLarge with 99.
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(read_regular_file(c.path, c.max_bytes, text), c.outcome) << path_to_utf8(c.path);
  }
}

TEST_F(FileIo, WriteFailuresCarryTheSystemError) {
  EXPECT_TRUE(write_file_durably(dir_ / "no" / "such" / "folder", "x"));
  EXPECT_FALSE(append_file(dir_ / "no" / "file", "x"));
}

TEST_F(FileIo, OpenFileWritesANewFileOnceAndReadsItBackByRange) {
  fs::path file = dir_ / path_from_utf8("更新包-1.exe");
  {
    auto created = OpenFile::create_new(file);
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->write("0123"));
    EXPECT_FALSE(created->write("456789"));
    EXPECT_FALSE(created->sync());
    EXPECT_FALSE(created->close());
    // A second close reports no error.
    EXPECT_FALSE(created->close());
  }
  EXPECT_FALSE(OpenFile::create_new(file));  // an existing name is never taken over

  auto opened = OpenFile::open_regular(file);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), 10u);
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    bool ok;
    std::string bytes;
  } cases[] = {
      {0, 10, true, "0123456789"}, {3, 4, true, "3456"}, {9, 1, true, "9"}, {0, 0, true, ""},
      {8, 3, false, ""},  // runs past the end
      {10, 1, false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(opened->read_at(c.offset, c.length, out), c.ok) << c.offset << "+" << c.length;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes);
    }
  }

  EXPECT_FALSE(OpenFile::open_regular(dir_));
  EXPECT_FALSE(OpenFile::open_regular(dir_ / "missing"));
  EXPECT_FALSE(OpenFile::create_new(dir_ / "no" / "such" / "folder"));
}

}  // namespace
}  // namespace vexlo
