#pragma once

#include <string>
#include <string_view>

namespace quorlet {

// The help text for a program started as `programName` (its last path element is shown), with
// descriptions wrapped for a terminal `width` columns wide.
std::string helpText(std::string_view programName, int width);

// Columns of the terminal on standard input; 80 when it is no terminal or reports no width.
int terminalWidth();

}  // namespace quorlet
