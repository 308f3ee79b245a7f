#pragma once
// Start-up upkeep of note images: import of the old image folder, removal of unreferenced images.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "storage/database.hpp"
#include "util/guarded.hpp"

namespace vexlo {

inline constexpr std::string_view kLegacyNoteMediaFolder = "notes-media";
// Unreferenced images younger than this are spared: a note may be about to link them.
inline constexpr std::int64_t kNoteImageGraceMs = 120'000;

// Every image name linked from the given note contents.
std::set<std::string> collect_referenced_note_media(const std::vector<std::string>& contents);
bool is_orphan_note_image(const std::string& name, std::int64_t created_at, const std::set<std::string>& referenced,
                          std::int64_t now);

// Moves the files of the old "notes-media" folder into note_images; the number imported, or the failure text.
std::expected<std::size_t, std::string> import_legacy_note_media(Guarded<Database>& db,
                                                                 const std::filesystem::path& data_dir);
// Deletes the orphan images under one hold of the lock; the number removed, or the database error text.
std::expected<std::int64_t, std::string> remove_orphan_note_images(Guarded<Database>& db, std::int64_t now);
// Both steps with their log lines.
void note_media_upkeep(Guarded<Database>& db, const std::filesystem::path& data_dir);

// Body of "note-media-maintenance": one upkeep run 2 s after start, skipped when quitting.
void run_note_media_maintenance(const fw::AppHandle& app);

}  // namespace vexlo
