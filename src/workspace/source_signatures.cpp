#include "workspace/source_signatures.h"

#include <utility>

#include "base/executor.h"
#include "base/work_pools.h"
#include "engine/core/import_ai_analysis.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_core.h"

namespace kelvora {

SourceSignatures::SourceSignatures(const WorkspaceCore& core, ScannerView& scanner) : core_(core), scanner_(scanner) {}

void SourceSignatures::setExecutor(Executor* executor) {
    if (!executor) {
        tracker_.setRelease(nullptr);
        return;
    }
    // The last hold of a replaced list's photos: freeing thousands of them
    // is never this thread's work.
    tracker_.setRelease([executor](std::shared_ptr<const void> held) {
        executor->post([held = std::move(held)]() mutable { held.reset(); });
    });
}

void SourceSignatures::noteScannerChange(const ScannerChange& change) {
    // A whole replacement of the analyses reaches the tracker below, as the
    // rows whose analysis changed when they are known here.
    const bool wholeAnalyses = change.fields.contains(ScannerField::aiAnalyses) && change.wholeAnalyses;
    if (wholeAnalyses) {
        tracker_.noteItemsChange(change);
    } else {
        tracker_.noteChange(change);
    }
    journal_.noteChange(change);
    if (change.fields.contains(ScannerField::items) && (change.wholeItems || change.itemRows.empty()))
        analysisOfRow_.reset();
    if (!change.fields.contains(ScannerField::aiAnalyses)) return;
    const auto& items = scanner_.list();
    const auto& analyses = scanner_.aiAnalyses();
    // Whatever path below runs leaves the table matching this list and these analyses.
    struct Stamp {
        SourceSignatures& model;
        ~Stamp() {
            model.analysisOfRowStamp_ = {model.scanner_.list().lineage(), model.scanner_.aiAnalysesRevision()};
        }
    } stamp{*this};
    // The scanner's own table of each row's analysis, when it sent one: no lookup by id.
    const auto sent = change.analysisByRow && change.analysisByRow->size() == items.size()
                          ? change.analysisByRow
                          : std::shared_ptr<ImportAIAnalysisRows>();
    const auto analysisAt = [&](std::size_t row) {
        const auto found = analyses.find(items[row].id);
        return found == analyses.end() ? std::shared_ptr<const ImportAIAnalysis>() : found->second;
    };
    // Few analyses over a long list (a run's first photos): each analysis is
    // placed at its row through the list's position table, so no photo id is
    // hashed per row. Exact while every id is listed once; false otherwise.
    const auto placeByID = [&](ImportAIAnalysisRows& rows) {
        if (items.hasRepeatedIDs() || analyses.size() * 4 >= items.size()) return false;
        rows.assign(items.size(), nullptr);
        for (const auto& [id, analysis] : analyses)
            if (const auto row = items.position(id)) rows[*row] = analysis;
        return true;
    };
    // The table replaced; the old one, a reference to each analysis, is dropped on a worker.
    const auto takePlaced = [&](ImportAIAnalysisRows&& placed) {
        auto old = std::exchange(analysisOfRow_, std::make_shared<ImportAIAnalysisRows>(std::move(placed)));
        if (old) backgroundPool().post([old = std::move(old)] {});
    };
    const auto rowCount = [&] { return analysisOfRow_ ? analysisOfRow_->size() : 0; };
    // Written in place only while nobody else holds the table.
    const auto writable = [&]() -> ImportAIAnalysisRows& {
        if (!analysisOfRow_) {
            analysisOfRow_ = std::make_shared<ImportAIAnalysisRows>();
        } else if (analysisOfRow_.use_count() > 1) {
            analysisOfRow_ = std::make_shared<ImportAIAnalysisRows>(*analysisOfRow_);
        }
        return *analysisOfRow_;
    };
    const auto takeAll = [&] {
        if (wholeAnalyses) tracker_.noteAllAnalyses();
        if (sent) {
            analysisOfRow_ = sent;
            return;
        }
        if (ImportAIAnalysisRows placed; placeByID(placed)) return takePlaced(std::move(placed));
        auto& held = writable();
        held.resize(items.size());
        for (std::size_t row = 0; row < items.size(); ++row) held[row] = analysisAt(row);
    };
    if (!change.wholeAnalyses) {
        // Analyses of photos outside the list only: no row to look at.
        if (change.analysisRows.empty()) return;
        analysisJournal_.noteChange(change);
        // Taken at the first commit over these photos, so the run's later
        // whole replacements can be told apart row by row.
        if (rowCount() != items.size()) return takeAll();
        auto& held = writable();
        for (const int row : change.analysisRows)
            if (row >= 0 && static_cast<std::size_t>(row) < items.size())
                held[static_cast<std::size_t>(row)] = analysisAt(static_cast<std::size_t>(row));
        return;
    }
    // A whole replacement keeps the objects of the analyses it leaves
    // alone: the rows whose object changed are what it wrote.
    if (rowCount() == items.size() && !items.empty()) {
        ScannerChange written;
        written.fields.insert(ScannerField::aiAnalyses);
        if (sent) {
            for (std::size_t row = 0; row < items.size(); ++row)
                if ((*sent)[row] != (*analysisOfRow_)[row]) written.analysisRows.push_back(static_cast<int>(row));
            analysisOfRow_ = sent;
        } else if (analyses.empty()) {
            // Every analysis goes (a new scan): the rows that had one; the
            // old table, a reference to each analysis, is dropped on a worker.
            for (std::size_t row = 0; row < items.size(); ++row)
                if ((*analysisOfRow_)[row]) written.analysisRows.push_back(static_cast<int>(row));
            auto old = std::exchange(analysisOfRow_, std::make_shared<ImportAIAnalysisRows>(items.size()));
            backgroundPool().post([old = std::move(old)] {});
        } else if (ImportAIAnalysisRows placed; placeByID(placed)) {
            for (std::size_t row = 0; row < items.size(); ++row)
                if (placed[row] != (*analysisOfRow_)[row]) written.analysisRows.push_back(static_cast<int>(row));
            takePlaced(std::move(placed));
        } else {
            auto& held = writable();
            for (std::size_t row = 0; row < items.size(); ++row) {
                auto now = analysisAt(row);
                if (now == held[row]) continue;
                held[row] = std::move(now);
                written.analysisRows.push_back(static_cast<int>(row));
            }
        }
        tracker_.noteAnalysisRows(written.analysisRows);
        if (!written.analysisRows.empty()) analysisJournal_.noteChange(written);
        return;
    }
    analysisJournal_.noteChange(change);
    takeAll();
}

const ImportItemListSignatures& SourceSignatures::sourceItemSignatures() const {
    return sourceSignatures_.get(core_, {ScannerField::items, ScannerField::aiAnalyses}, [this] {
        if (!core_.isMemoizationEnabled()) tracker_.invalidate();
        return tracker_.signatures(scanner_.list(), scanner_.aiAnalyses(), scanner_.aiAnalysesRevision(),
                                   currentAnalysisOfRow());
    });
}

const ImportAIAnalysisRows* SourceSignatures::currentAnalysisOfRow() const {
    const auto& items = scanner_.list();
    if (!analysisOfRow_ || analysisOfRow_->size() != items.size()) return nullptr;
    // A list of another lineage may hold other ids or order; other analyses another content.
    if (analysisOfRowStamp_ != AnalysisOfRowStamp{items.lineage(), scanner_.aiAnalysesRevision()}) return nullptr;
    return analysisOfRow_.get();
}

}  // namespace kelvora
