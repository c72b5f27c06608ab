#pragma once

// The closed sets of values a setting may take, as enums: parsed once, when the settings are
// validated, and named back only where a text is written (the report, the checkpoint, a message).

#include <string_view>

namespace quorlet {

// The console's threshold (log_level). Its text is read in any letter case, and a text that names
// none of these means Debug: a misspelt level shows more, never less.
enum class LogLevel { Debug, Info, Warning, Error };

// Which table is scanned (check_mode).
enum class CheckMode { Source, Target };

// Where one side's requests get their credentials (credential_source).
enum class CredentialSource { Config, DefaultChain };

// How the peer's items are read (peer_read): each one looked up by its key, or the peer scanned
// alongside the base and the two joined by key.
enum class PeerRead { Lookup, Scan };

// When the live progress line is drawn (progress).
enum class ProgressOption { Auto, Always, Never };

}  // namespace quorlet
