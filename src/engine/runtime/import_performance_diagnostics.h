#pragma once
// The performance channel: one structured line per measured event (scan and
// analysis runs, selection and transition timings), separate from the file
// log and never read back.
//
// A line is the event name followed by space-separated key=value pairs, all
// values shown in full. By default lines go to standard error prefixed with
// the channel name "kelvora.ImportPerformance: "; the Qt layers install a sink
// that routes them into their logging category of the same name. Control
// characters and backslashes in keys and values are escaped as in the file
// log; a value holding a blank, "=" or a double quote is then written in
// double quotes with `"` escaped as `\"`, so no value can forge a field.

#include <concepts>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvora::ImportPerformanceDiagnostics {

inline constexpr std::string_view channelName = "kelvora.ImportPerformance";

struct Field {
    Field(std::string_view k, std::string_view v) : key(k), value(v) {}
    Field(std::string_view k, const char* v) : key(k), value(v) {}
    Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Field(std::string_view k, T v) : key(k), value(std::to_string(v)) {}
    std::string_view key;
    std::string value;
};

// Receives one line without the channel prefix and without a line break.
using Sink = std::function<void(std::string_view line)>;

// Whether info-level lines are emitted (default true). Writers test it before
// they compute costly fields. Any thread.
bool isInfoEnabled();
void setInfoEnabled(bool enabled);

// Replaces the sink; an empty function restores standard error. Any thread;
// a line being emitted concurrently may still go to the previous sink.
void setSink(Sink sink);

// "event k1=v1 k2=v2", e.g. `file="a b.jpg"`. Pure.
std::string formatEvent(std::string_view event, std::initializer_list<Field> fields);

// Emits one line when info level is enabled. Any thread; never blocks on disk.
void logEvent(std::string_view event, std::initializer_list<Field> fields);

}  // namespace kelvora::ImportPerformanceDiagnostics
