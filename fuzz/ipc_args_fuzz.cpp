// IPC argument values as a page sends them: the first byte picks the decoder, the rest is the JSON
// argument value. Decoding gives a value or the error text, never a crash or an exception.
#include <cstddef>
#include <cstdint>

#include "core/ipc_args.hpp"
#include "support/fuzz_env.hpp"

namespace {

using vexlo::Json;

template <class Record>
void decode(const Json& value) {
  (void)vexlo::decode_record<Record>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Json value = Json::parse(vexlo::fuzz::as_text(data + 1, size - 1), nullptr, false);
  if (value.is_discarded()) return 0;
  (void)vexlo::describe_json_value(value);
  switch (data[0] % 15) {
    case 0: decode<vexlo::HistoryOptions>(value); break;
    case 1: decode<vexlo::DragPasteItem>(value); break;
    case 2: decode<vexlo::NoteInput>(value); break;
    case 3: decode<vexlo::NoteFolderInput>(value); break;
    case 4: decode<vexlo::NoteImageInput>(value); break;
    case 5: decode<vexlo::SnippetInput>(value); break;
    case 6: decode<vexlo::SnippetGroupInput>(value); break;
    case 7: decode<vexlo::SaveFavoriteGroupInput>(value); break;
    case 8: decode<vexlo::PasswordEntryInput>(value); break;
    case 9: (void)vexlo::decode_i64(value); break;
    case 10: (void)vexlo::decode_u64(value); break;
    case 11: (void)vexlo::decode_f64(value); break;
    case 12: (void)vexlo::decode_text(value); break;
    case 13: (void)vexlo::decode_bool(value); break;
    default: (void)vexlo::decode_text_list(value); break;
  }
  return 0;
}
