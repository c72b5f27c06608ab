/*
 * Logs what happens to single items: a key field missing, a lookup sent or failed, an item that
 * cannot be decoded, a checkpoint that cannot be saved. A lookup sent is a debug line and the
 * others are errors, each written straight from its event's fields.
 */
#include "common/text.h"
#include "console/event_lines.h"
#include "dynamo/attribute_value.h"
#include "log/log.h"

namespace quorlet::console {

void say(const std::string& label, const events::KeyAttributeMissing& e) {
  logging::error("{} base item missing {} key field[{}]", label, e.sortKey ? "sort" : "primary",
                 e.attribute);
}

void say(const std::string& label, const events::LookupSent& e) {
  // Arguments are evaluated before the logger sees the level, so without this test every lookup
  // would render its key even when debug lines are not shown.
  if (!logging::enabled(logging::Level::Debug)) return;
  logging::debug("{} query peer with key: {}", label, renderAttributeMap(*e.key));
}

void say(const std::string& label, const events::LookupFailed& e) {
  logging::error("{} {}", label, e.text);
}

// "unmarshal": the first design's word for decoding, kept so that scripts reading the log match.
void say(const std::string& label, const events::BaseItemUndecodable& e) {
  logging::error("{} unmarshal base item failed[{}]", label, joinLines(e.cause));
}

void say(const std::string& label, const events::PeerItemUndecodable& e) {
  logging::error("{} unmarshal peer dynamodb result failed[{}]", label, joinLines(e.cause));
}

void say(const std::string&, const events::CheckpointNotSaved& e) {
  logging::error("save checkpoint failed[{}]", e.error);
}

}  // namespace quorlet::console
