#pragma once
// What a layer below the log could not do and no caller hears of (a message a full queue refused, so a
// key release or a focus report never arrives): told to the program's log once the start-up has set a
// reporter up; before that it goes nowhere. Any thread.
#include <functional>
#include <string>

namespace vexlo {

using ProblemReporter = std::function<void(const std::string& text)>;

void set_problem_reporter(ProblemReporter reporter);
void report_problem(const std::string& text);

}  // namespace vexlo
