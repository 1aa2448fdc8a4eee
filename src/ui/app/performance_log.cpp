/*
 * Connects the engine's import-performance diagnostics to a Qt logging category, so each engine
 * line is logged as an info message under that category.
 */
#include "ui/app/performance_log.h"

#include <QString>

#include "engine/runtime/import_performance_diagnostics.h"

namespace kelvora {

Q_LOGGING_CATEGORY(importPerformanceCategory, "kelvora.ImportPerformance", QtInfoMsg)

void installImportPerformanceSink() {
    // The enabled state is copied into the engine once, when the sink is installed.
    ImportPerformanceDiagnostics::setInfoEnabled(importPerformanceCategory().isInfoEnabled());
    ImportPerformanceDiagnostics::setSink([](std::string_view line) {
        // noquote keeps Qt from wrapping the text in quotes; the explicit length is needed because
        // a string_view need not end in a null.
        qCInfo(importPerformanceCategory).noquote()
            << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    });
}

}  // namespace kelvora
