#include "engine/analysis/import_scanner_statics.h"

namespace kelvora::ImportScannerStatics {

bool isTopAISuggestion(const ImportAIAnalysis& a) {
    const bool suggested = a.suggestion == ImportAISuggestionStatus::keeperCandidate ||
                           a.suggestion == ImportAISuggestionStatus::strongCandidate;
    return a.status == ImportAIAnalysisStatus::complete && a.isTopCandidate && suggested && a.burstSize &&
           *a.burstSize > 1 && (!a.technicalRankInBurst || *a.technicalRankInBurst == 1);
}

}  // namespace kelvora::ImportScannerStatics
