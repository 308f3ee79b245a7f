#pragma once
#include "framework/app.hpp"

namespace vexlo {

enum class MediaRequestKind { ClipPreview = 0, NoteMedia = 1 };

// Hands a URI-scheme request to the media workers, which answer through the responder.
void queue_media_request(const fw::AppHandle& app, MediaRequestKind kind, fw::SchemeRequest request,
                         fw::SchemeResponderPtr responder);

}  // namespace vexlo
