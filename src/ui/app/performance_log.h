#pragma once
// Routes the engine's performance lines into the logging category
// "kelvora.ImportPerformance" (info level, which Qt writes to standard
// error), so the window's lines and the engine's share one switch.

#include <QLoggingCategory>

namespace kelvora {

Q_DECLARE_LOGGING_CATEGORY(importPerformanceCategory)

// Installs the sink once the application exists; info level follows the
// category's setting (QT_LOGGING_RULES). Main thread, at start-up.
void installImportPerformanceSink();

}  // namespace kelvora
