#include "engine/runtime/import_performance_diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "base/write_all.h"
#include "engine/runtime/file_log.h"

namespace kelvora::ImportPerformanceDiagnostics {

namespace {

std::atomic<bool> infoEnabled{true};

struct SinkState {
    std::mutex mutex;
    std::shared_ptr<const Sink> sink;
};

SinkState& sinkState() {
    static SinkState* state = new SinkState();  // never destroyed: lines may come during exit
    return *state;
}

void writeToStandardError(std::string_view line) {
    std::string out;
    out.reserve(channelName.size() + 2 + line.size() + 1);
    out.append(channelName).append(": ").append(line).push_back('\n');
    // The whole line in one buffer, so lines from several threads do not mix.
    writeAll(STDERR_FILENO, out);
}

// Escapes control characters and `\` as the file log does, and quotes a value
// that holds a blank, "=" or a quote, escaping `"` inside the quotes (every
// backslash is already part of an escape), so a value never forges a field.
std::string formattedValue(std::string_view value) {
    std::string escaped = BuildInfo::escapedLogMessage(value);
    if (escaped.find_first_of(" =\"") == std::string::npos) return escaped;
    std::string quoted;
    quoted.reserve(escaped.size() + 2);
    quoted.push_back('"');
    for (char c : escaped) {
        if (c == '"') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

}  // namespace

bool isInfoEnabled() { return infoEnabled.load(std::memory_order_relaxed); }

void setInfoEnabled(bool enabled) { infoEnabled.store(enabled); }

void setSink(Sink sink) {
    auto& state = sinkState();
    std::lock_guard lock(state.mutex);
    state.sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

std::string formatEvent(std::string_view event, std::initializer_list<Field> fields) {
    std::string line = BuildInfo::escapedLogMessage(event);
    for (const auto& field : fields) {
        line.push_back(' ');
        line.append(BuildInfo::escapedLogMessage(field.key));
        line.push_back('=');
        line.append(formattedValue(field.value));
    }
    return line;
}

void logEvent(std::string_view event, std::initializer_list<Field> fields) {
    if (!isInfoEnabled()) return;
    const std::string line = formatEvent(event, fields);
    std::shared_ptr<const Sink> sink;
    {
        auto& state = sinkState();
        std::lock_guard lock(state.mutex);
        sink = state.sink;
    }
    if (sink) (*sink)(line);
    else writeToStandardError(line);
}

}  // namespace kelvora::ImportPerformanceDiagnostics
