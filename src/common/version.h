#pragma once

namespace quorlet {

// The version text, fixed when the program is built (CMake cache variable QUORLET_VERSION).
extern const char* const kVersion;

}  // namespace quorlet
