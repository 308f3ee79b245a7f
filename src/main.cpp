#include "app/run.hpp"

int main() {
  vexlo::run_app();
  return 0;
}
