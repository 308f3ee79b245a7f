#pragma once

namespace vexlo {

// Updater bookkeeping; the updater fills this in.
struct UpdaterState {};

}  // namespace vexlo
