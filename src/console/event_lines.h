#pragma once

// The console's line for each event the engine tells, one overload per event, grouped by family
// as the files that word them are: the tables before the data check (table_lines.cpp), the passes
// and their totals (pass_lines.cpp), the pipelines' stages and workers (worker_lines.cpp), and
// single items (item_lines.cpp). ConsoleLines picks the overload; nothing else calls them.
//
// `label` is the check's label ("documentChecker[0] with baseTable[B] peerTable[P]"), put in
// front of the lines that have one. Each logs at its line's level, through the logging facility,
// which serialises the lines: callable from any thread.

#include <string>

#include "check/events.h"

namespace quorlet::console {

// The tables before the data check: their descriptions, key schemas and settings.
void say(const std::string& label, const events::DescribeFailed& event);
void say(const std::string& label, const events::SchemaPassed& event);
void say(const std::string& label, const events::SchemaMismatch& event);
void say(const std::string& label, const events::SettingsSkipped& event);
void say(const std::string& label, const events::SettingNotSupported& event);
void say(const std::string& label, const events::SettingNotCompared& event);
void say(const std::string& label, const events::SettingsCompared& event);

// The passes: what is checked and how, where each pass begins and ends, and the totals.
void say(const std::string& label, const events::DataCheckBegins& event);
void say(const std::string& label, const events::CountsDiffer& event);
void say(const std::string& label, const events::SampleNotApplied& event);
void say(const std::string& label, const events::IndexFound& event);
void say(const std::string& label, const events::CheckDetails& event);
void say(const std::string& label, const events::SliceTaken& event);
void say(const std::string& label, const events::TablePassBegins& event);
void say(const std::string& label, const events::TablePassResumedPast& event);
void say(const std::string& label, const events::NoIndexes& event);
void say(const std::string& label, const events::IndexPassBegins& event);
void say(const std::string& label, const events::IndexPassEnds& event);
void say(const std::string& label, const events::IndexLookedUp& event);
void say(const std::string& label, const events::ScansNotLinedUp& event);
void say(const std::string& label, const events::ReversePassBegins& event);
void say(const std::string& label, const events::CheckCompleted& event);
void say(const std::string& label, const events::ReverseCompleted& event);
void say(const std::string& label, const events::ReadUnitsConsumed& event);

// The pipelines' stages, workers and queues.
void say(const std::string& label, const events::StageBegins& event);
void say(const std::string& label, const events::StageEnds& event);
void say(const std::string& label, const events::QueueClosed& event);
void say(const std::string& label, const events::WorkerBegins& event);
void say(const std::string& label, const events::WorkerEnds& event);

// Single items, and the checkpoint kept as they are checked.
void say(const std::string& label, const events::KeyAttributeMissing& event);
void say(const std::string& label, const events::LookupSent& event);
void say(const std::string& label, const events::LookupFailed& event);
void say(const std::string& label, const events::BaseItemUndecodable& event);
void say(const std::string& label, const events::PeerItemUndecodable& event);
void say(const std::string& label, const events::CheckpointNotSaved& event);

}  // namespace quorlet::console
