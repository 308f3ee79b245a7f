#pragma once
// Saving one note as a self-contained Markdown file.
#include <functional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "storage/database.hpp"
#include "util/guarded.hpp"

namespace vexlo {

// The suggested file name for a note title: unsafe characters replaced, trimmed, at most 80
// characters, reserved device names guarded, ".md" appended.
std::string markdown_export_file_name(std::string_view title);

// Hands `write` the Markdown, piece by piece, with every link to a stored note image replaced by the
// image as a data URL. A link whose image is missing, unreadable or badly named stays as it is. Each
// distinct image is loaded and encoded once: a link to it again is the same piece (one buffer) again,
// so a small note that names a large image many times needs no more memory than that image's URL.
// Stops when `write` answers false; false then.
bool write_inlined_markdown(Guarded<Database>& db, std::string_view markdown,
                            const std::function<bool(std::string_view piece)>& write);
// The same, as one text.
std::string inline_note_media_links(Guarded<Database>& db, std::string_view markdown);

namespace note_commands {
CommandResult export_note_as_markdown(const CommandContext& context, const CommandArgs& args);
}  // namespace note_commands

}  // namespace vexlo
