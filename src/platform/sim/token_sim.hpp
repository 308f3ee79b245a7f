#pragma once
// The simulated process token and UAC (the `elevation` sim op).
#include <string>

namespace vexlo::sim {

struct TokenState {
  bool elevated = false;
  bool admin = false;
  bool uac_accepts = true;
  std::string sid = "S-1-5-21-1000-1000-1000-1001";
  bool token_fails = false;  // OpenProcessToken fails (tests)
};

TokenState token_state();
void set_token_state(const TokenState& state);

}  // namespace vexlo::sim
