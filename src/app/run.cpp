#include "app/run.hpp"

namespace vexlo {

void run_app() {}

}  // namespace vexlo
