#pragma once
// What an error box shows of an exception: the messages, never type names or frames (the log keeps the trace).
#include <QString>
#include <exception>

// The messages of `ex` (a core error's details too), nested causes after, one a line; empty for none.
QString error_text_for_box(std::exception_ptr ex = std::current_exception());
