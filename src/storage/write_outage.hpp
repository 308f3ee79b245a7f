#pragma once
// The user hears once of each stretch of time in which the history's file takes no writes, from
// whichever part meets it first: the log guard, whose connections cannot open again, or a capture whose
// copy had to be kept because another program holds the file's write lock.
#include <expected>
#include <functional>
#include <string>

namespace vexlo {

using OutageNotifier = std::function<std::expected<void, std::string>(const std::string& title, const std::string& body)>;

// Shows the notification unless this stretch was told already (a missing notifier tells nobody).
void tell_write_outage(const OutageNotifier& notify);
// The file takes writes again: the next stretch is told again.
void end_write_outage();

}  // namespace vexlo
