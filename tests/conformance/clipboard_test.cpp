// The clipboard contract: sequence numbers, format ids and names, a clipboard busy on another thread,
// calls that need it open, CF_HDROP blocks and format listeners.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "conformance/conformance_helpers.hpp"
#include "platform/clipboard.hpp"

namespace vexlo::platform {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> utf16z(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  for (char16_t u : text) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// A DROPFILES block: the 20-byte header (names at offset 20, wide when `wide`), the names, one more
// terminator.
std::vector<std::uint8_t> drop_files(const std::vector<std::u16string>& names, bool wide = true) {
  std::vector<std::uint8_t> out(20, 0);
  out[0] = 20;
  out[16] = wide ? 1 : 0;
  for (auto& name : names) {
    if (wide) {
      auto unit = utf16z(name);
      out.insert(out.end(), unit.begin(), unit.end());
    } else {
      for (char16_t u : name) out.push_back(static_cast<std::uint8_t>(u));
      out.push_back(0);
    }
  }
  out.insert(out.end(), wide ? 2 : 1, 0);
  return out;
}

// Opens the clipboard on a thread of its own and keeps it open until the object goes.
class OtherThreadHolds {
 public:
  OtherThreadHolds() {
    thread_ = std::thread([this] {
      opened_.push(open_clipboard(0));
      release_.wait_for([](const std::vector<bool>& v) { return !v.empty(); });
      close_clipboard();
    });
    opened_.wait_for([](const std::vector<bool>& v) { return !v.empty(); });
  }
  ~OtherThreadHolds() {
    release_.push(true);
    thread_.join();
  }
  bool opened() { return opened_.items().front(); }

 private:
  conformance::Inbox<bool> opened_, release_;
  std::thread thread_;
};

class Clipboard : public ::testing::Test {
 protected:
  // SetClipboardData needs an owner window after EmptyClipboard, so sessions open with one.
  void SetUp() override { ASSERT_NE(owner_.hwnd(), 0u); }
  void TearDown() override {
    while (close_clipboard()) {
    }
  }
  // One session: open, empty, set each block, close.
  void copy(const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& blocks) {
    ASSERT_TRUE(open_clipboard(owner_.hwnd()));
    ASSERT_TRUE(empty_clipboard());
    for (auto& [format, data] : blocks) ASSERT_TRUE(set_clipboard_data(format, data)) << format;
    ASSERT_TRUE(close_clipboard());
  }
  conformance::PumpedWindow owner_;
};

TEST_F(Clipboard, SequenceNumberMovesOnEmptyAndOnEachSetOnly) {
  std::uint32_t note = register_clipboard_format("Vexlo Conformance Note");
  ASSERT_NE(note, 0u);
  struct Step {
    const char* what;
    std::function<bool()> call;
    std::uint32_t moves;
  };
  const Step steps[] = {
      {"open", [&] { return open_clipboard(owner_.hwnd()); }, 0},
      {"empty", [] { return empty_clipboard(); }, 1},
      {"set text", [] { return set_clipboard_data(kCfUnicodeText, utf16z(u"甲")); }, 1},
      {"set note", [&] { return set_clipboard_data(note, bytes("n")); }, 1},
      {"set note again", [&] { return set_clipboard_data(note, bytes("m")); }, 1},
      {"read", [&] { return get_clipboard_data(note).has_value(); }, 0},
      {"count", [] { return count_clipboard_formats() > 0; }, 0},
      {"empty again", [] { return empty_clipboard(); }, 1},
  };
  for (const Step& step : steps) {
    std::uint32_t before = clipboard_sequence_number();
    EXPECT_TRUE(step.call()) << step.what;
    EXPECT_EQ(clipboard_sequence_number() - before, step.moves) << step.what;
  }
}

TEST_F(Clipboard, SequenceNumberStaysOnClose) {
  ASSERT_TRUE(open_clipboard(owner_.hwnd()));
  ASSERT_TRUE(empty_clipboard());
  std::uint32_t before = clipboard_sequence_number();
  ASSERT_TRUE(close_clipboard());
  EXPECT_EQ(clipboard_sequence_number(), before);
  ASSERT_TRUE(open_clipboard(owner_.hwnd()));
  ASSERT_TRUE(close_clipboard());
  EXPECT_EQ(clipboard_sequence_number(), before) << "a session that changed nothing";
}

TEST_F(Clipboard, RegisteredFormatsIgnoreLetterCaseAndKeepTheirFirstSpelling) {
  std::uint32_t html = register_clipboard_format("Vexlo Conformance HTML");
  EXPECT_GE(html, 0xC000u);
  EXPECT_EQ(register_clipboard_format("VEXLO conformance html"), html);
  EXPECT_EQ(clipboard_format_name(html), "Vexlo Conformance HTML");
  EXPECT_NE(register_clipboard_format("Vexlo Conformance RTF"), html);
  EXPECT_EQ(register_clipboard_format(""), 0u);
  // A standard format's name is an ordinary name to RegisterClipboardFormatW.
  EXPECT_GE(register_clipboard_format("CF_UNICODETEXT"), 0xC000u);

  const std::pair<std::uint32_t, const char*> standard[] = {
      {kCfUnicodeText, "CF_UNICODETEXT"}, {kCfHdrop, "CF_HDROP"}, {kCfDibV5, "CF_DIBV5"}, {1, "CF_TEXT"}};
  for (auto [id, name] : standard) EXPECT_EQ(clipboard_format_name(id), name) << id;
  EXPECT_EQ(clipboard_format_name(0xBFFF), std::nullopt);
  EXPECT_EQ(clipboard_format_name(0xFFFF), std::nullopt);
}

// The bytes a reader sees in place, copied out for the test; none when it was not called.
std::optional<std::vector<std::uint8_t>> read_in_place(std::uint32_t format) {
  std::optional<std::vector<std::uint8_t>> seen;
  const bool read = read_clipboard_data_in_place(format, [&](std::span<const std::uint8_t> b) { seen.emplace(b.begin(), b.end()); });
  EXPECT_EQ(read, seen.has_value());
  return seen;
}

TEST_F(Clipboard, FormatsAreEnumeratedInTheOrderSetWhileOpen) {
  std::uint32_t second = register_clipboard_format("Vexlo Conformance Second");
  std::uint32_t first = register_clipboard_format("Vexlo Conformance First");
  copy({{first, bytes("1")}, {kCfHdrop, drop_files({u"C:\\a.txt"})}, {second, bytes("2")}});
  EXPECT_EQ(count_clipboard_formats(), 3);
  EXPECT_TRUE(clipboard_formats().empty()) << "EnumClipboardFormats needs the clipboard open";
  ASSERT_TRUE(open_clipboard(owner_.hwnd()));
  EXPECT_EQ(clipboard_formats(), (std::vector<std::uint32_t>{first, kCfHdrop, second}));
  EXPECT_EQ(get_clipboard_data(second), bytes("2"));
  EXPECT_EQ(get_clipboard_data(register_clipboard_format("Vexlo Conformance Absent")), std::nullopt);
  EXPECT_EQ(read_in_place(first), bytes("1"));
  EXPECT_EQ(read_in_place(register_clipboard_format("Vexlo Conformance Absent")), std::nullopt);
  ASSERT_TRUE(close_clipboard());
}

TEST_F(Clipboard, CallsThatNeedTheClipboardOpenFailWhileAnotherThreadHasIt) {
  std::uint32_t note = register_clipboard_format("Vexlo Conformance Note");
  copy({{note, bytes("kept")}});
  std::uint32_t sequence = clipboard_sequence_number();
  {
    OtherThreadHolds other;
    ASSERT_TRUE(other.opened());
    EXPECT_FALSE(open_clipboard(owner_.hwnd()));
    EXPECT_FALSE(close_clipboard());
    EXPECT_FALSE(empty_clipboard());
    EXPECT_EQ(get_clipboard_data(note), std::nullopt);
    EXPECT_EQ(read_in_place(note), std::nullopt);
    EXPECT_EQ(count_clipboard_formats(), 1) << "counting needs no open clipboard";
  }
  EXPECT_EQ(clipboard_sequence_number(), sequence);
  ASSERT_TRUE(open_clipboard(owner_.hwnd())) << "free again once the other thread closed it";
  EXPECT_TRUE(open_clipboard(owner_.hwnd())) << "opening it again on the same thread";
  EXPECT_EQ(get_clipboard_data(note), bytes("kept"));
  ASSERT_TRUE(close_clipboard());
}

TEST_F(Clipboard, SetDataFailsWhileAnotherThreadHasIt) {
  std::uint32_t note = register_clipboard_format("Vexlo Conformance Note");
  copy({{note, bytes("kept")}});
  std::uint32_t sequence = clipboard_sequence_number();
  {
    OtherThreadHolds other;
    ASSERT_TRUE(other.opened());
    EXPECT_FALSE(set_clipboard_data(note, bytes("lost")));
  }
  EXPECT_EQ(clipboard_sequence_number(), sequence);
  ASSERT_TRUE(open_clipboard(owner_.hwnd()));
  EXPECT_EQ(get_clipboard_data(note), bytes("kept"));
  ASSERT_TRUE(close_clipboard());
}

TEST_F(Clipboard, CallsThatNeedTheClipboardOpenFailWhenNobodyOpenedIt) {
  std::uint32_t note = register_clipboard_format("Vexlo Conformance Note");
  copy({{note, bytes("kept")}});
  std::uint32_t sequence = clipboard_sequence_number();
  EXPECT_FALSE(close_clipboard());
  EXPECT_FALSE(empty_clipboard());
  EXPECT_FALSE(set_clipboard_data(note, bytes("lost")));
  EXPECT_EQ(get_clipboard_data(note), std::nullopt);
  EXPECT_EQ(read_in_place(note), std::nullopt);
  EXPECT_EQ(clipboard_sequence_number(), sequence);
}

TEST_F(Clipboard, DropFilesRoundTripThroughTheClipboard) {
  const std::vector<std::u16string> names = {u"C:\\Users\\u\\剪贴板图片.png", u"D:\\a b\\c.txt", u"\\\\server\\share\\x"};
  copy({{kCfHdrop, drop_files(names)}});
  ASSERT_TRUE(open_clipboard(owner_.hwnd()));
  auto block = get_clipboard_data(kCfHdrop);
  ASSERT_TRUE(close_clipboard());
  ASSERT_TRUE(block);
  ASSERT_EQ(drag_query_file_count(*block), names.size());
  for (std::uint32_t i = 0; i < names.size(); ++i) EXPECT_EQ(drag_query_file(*block, i), names[i]) << i;
  EXPECT_EQ(drag_query_file(*block, 3), std::nullopt);
}

TEST(DropFiles, NarrowNamesAndDamagedBlocks) {
  auto narrow = drop_files({u"C:\\a.txt", u"C:\\b.txt"}, false);
  EXPECT_EQ(drag_query_file_count(narrow), 2u);
  EXPECT_EQ(drag_query_file(narrow, 1), u"C:\\b.txt");

  auto wide = drop_files({u"C:\\a.txt"});
  auto offset_past_end = wide;
  offset_past_end[0] = 200;
  auto unterminated = wide;
  unterminated.resize(unterminated.size() - 4);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> block;
    std::uint32_t count;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"shorter than the header", std::vector<std::uint8_t>(wide.begin(), wide.begin() + 12), 0},
      {"names offset past the end", offset_past_end, 0},
      {"last name unterminated", unterminated, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drag_query_file_count(c.block), c.count) << c.what;
    EXPECT_EQ(drag_query_file(c.block, c.count), std::nullopt) << c.what;
  }
}

TEST_F(Clipboard, ListenersHearOneUpdatePerSessionThatChangedTheClipboard) {
  conformance::PumpedWindow listener;
  ASSERT_TRUE(add_clipboard_format_listener(listener.hwnd()));
  std::uint32_t note = register_clipboard_format("Vexlo Conformance Note");
  copy({{note, bytes("1")}, {kCfUnicodeText, utf16z(u"一")}});
  auto got = listener.messages().wait_for([](const std::vector<WindowMessage>& m) {
    return conformance::count_messages(m, kWmClipboardUpdate) > 0;
  });
  EXPECT_EQ(conformance::count_messages(got, kWmClipboardUpdate), 1u);
  EXPECT_EQ(conformance::count_messages(listener.drain(), kWmClipboardUpdate), 1u);

  listener.messages().clear();
  ASSERT_TRUE(open_clipboard(owner_.hwnd()));
  ASSERT_TRUE(close_clipboard());
  EXPECT_EQ(conformance::count_messages(listener.drain(), kWmClipboardUpdate), 0u) << "a session that changed nothing";

  EXPECT_TRUE(remove_clipboard_format_listener(listener.hwnd()));
  EXPECT_FALSE(remove_clipboard_format_listener(listener.hwnd()));
  listener.messages().clear();
  copy({{note, bytes("2")}});
  EXPECT_EQ(conformance::count_messages(listener.drain(), kWmClipboardUpdate), 0u) << "after removal";
}

}  // namespace
}  // namespace vexlo::platform
