#pragma once
// Start-up time stamps for the start-up benchmark: with VANTORA_STARTUP_TRACE naming a file,
// each event appends "<name> <steady clock in ns>" to it. Without the variable nothing happens.
namespace vantora::client {

void trace_startup_event(const char* name);
bool startup_trace_enabled();

}  // namespace vantora::client
