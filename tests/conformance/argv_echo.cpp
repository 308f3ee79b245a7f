// A small program the conformance suite starts: it writes each argument it was given (as the C runtime
// parsed its command line), one per line in hex of the argument's UTF-8 bytes, to the file its first
// argument names ("-": standard output), and exits with the number of arguments it wrote.
#include <cstdio>
#include <string>
#include <vector>

#include "util/file_io.hpp"
#include "util/path_text.hpp"
#include "util/utf16.hpp"

namespace {

int echo(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  std::string out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : args[i]) {
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    out.push_back('\n');
  }
  if (args[0] == "-") {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  } else if (vexlo::write_file_durably(vexlo::path_from_utf8(args[0]), out)) {
    return -1;
  }
  return static_cast<int>(args.size() - 1);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::wstring_view arg(argv[i]);
    args.push_back(vexlo::utf16_to_utf8(std::u16string(arg.begin(), arg.end())));
  }
  return echo(args);
}
#else
int main(int argc, char** argv) { return echo(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
