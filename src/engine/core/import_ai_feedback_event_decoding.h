#pragma once
// The two routes behind ImportAIFeedbackEvent::decode, for callers that read
// many events and for tests. The compact form the analysis store writes is
// read directly, without building a JSON tree; any other text goes through
// the general parser and fromJson, so results and error texts are the same
// for every input whichever route reads it. Plain functions; any thread.

#include <string_view>

#include "base/json.h"
#include "engine/core/import_ai_feedback_event.h"

namespace kelvora::feedback_event_decoding {

// decode into `into`, reusing its strings' storage; on failure `into` holds
// unspecified values.
json::JsonResult<void> decodeInto(std::string_view bytes, ImportAIFeedbackEvent& into);

// The general parser, then fromJson.
json::JsonResult<ImportAIFeedbackEvent> decodeGeneral(std::string_view bytes);

// The direct reader alone: false (and `into` unspecified) for any text that
// is not exactly the stored form: keys in field order, no unknown key, no
// null, no "\u" escape, no blank, numbers that fit.
bool decodeStoredForm(std::string_view bytes, ImportAIFeedbackEvent& into);

}  // namespace kelvora::feedback_event_decoding
