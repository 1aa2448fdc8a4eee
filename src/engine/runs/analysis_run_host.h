#pragma once
// What the analysis runs and the feedback recorder need of the scanner's
// observable state. The scanner implements it; tests use a plain fake.
// Every member is called on the main thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_progress.h"
#include "engine/core/shared_enumerations.h"

namespace kelvora {

class AnalysisRunHost {
public:
    virtual ~AnalysisRunHost() = default;

    virtual const std::vector<ImportMediaItem>& items() const = 0;
    // The count and one photo. A host whose list is not kept as one vector
    // answers these without making that form (a copy of every photo).
    virtual std::size_t itemCount() const { return items().size(); }
    virtual const ImportMediaItem& itemAt(std::size_t index) const { return items()[index]; }
    // One photo as an entry another thread may read while the list changes
    // (a host with shared entries hands over its own; the default copies).
    virtual std::shared_ptr<const ImportMediaItem> sharedItemAt(std::size_t index) const {
        return std::make_shared<const ImportMediaItem>(itemAt(index));
    }
    // All photos as the host's own entries, for another thread to read while
    // the list changes (holding it may make the host's next change copy its
    // list). None when the host keeps no such form (the default).
    virtual std::shared_ptr<const std::vector<std::shared_ptr<const ImportMediaItem>>> sharedItems() const {
        return nullptr;
    }
    // The index of the photo with this id, or none.
    virtual std::optional<std::size_t> index(const std::filesystem::path& id) = 0;
    // Replaces one item in place: one change, raising the items revision by
    // one and notifying observers with the row.
    virtual void replaceItem(std::size_t index, ImportMediaItem item) = 0;

    virtual const ImportAIAnalysesByID& aiAnalyses() const = 0;
    // The analyses as the host's own map, for another thread to read while
    // they change (holding it makes the host's next change write a copy).
    // None when the host keeps no such form (the default).
    virtual std::shared_ptr<const ImportAIAnalysesByID> sharedAIAnalyses() const { return nullptr; }
    // A count that rises on every change of the analyses (each write below
    // raises it), so a caller tells whether anything changed since it last
    // looked; none when the host keeps no count (the default).
    virtual std::optional<std::int64_t> aiAnalysesRevision() const { return std::nullopt; }
    // Whole-map assignment (notifies only on a change; the revision rises).
    virtual void setAIAnalyses(ImportAIAnalysesByID analyses) = 0;
    // Whole-map assignment made by rewriting the map in place: `rewrite`
    // replaces entries of the map it is given (it adds and removes none) and
    // returns the analyses it replaced. The same change as `setAIAnalyses`
    // with the rewritten map (the revision rises by one; observers are
    // notified only when an entry was replaced). The default rewrites a copy
    // and assigns it; a host may rewrite its own map when no reader holds it.
    using AnalysesRewrite = std::function<std::vector<std::shared_ptr<const ImportAIAnalysis>>(ImportAIAnalysesByID&)>;
    virtual void rewriteAIAnalyses(const AnalysesRewrite& rewrite) {
        ImportAIAnalysesByID copy = aiAnalyses();
        rewrite(copy);
        setAIAnalyses(std::move(copy));
    }
    // One entry (always notifies; the revision rises).
    virtual void setAIAnalysis(const std::filesystem::path& id, std::shared_ptr<const ImportAIAnalysis> analysis) = 0;
    // Many entries, written in order, as one change: the revision rises by
    // one per entry and observers are notified once, with every row. The
    // default writes them one by one.
    using AnalysisEntries = std::vector<std::pair<std::filesystem::path, std::shared_ptr<const ImportAIAnalysis>>>;
    virtual void setAIAnalysisEntries(AnalysisEntries entries) {
        for (auto& [id, analysis] : entries) setAIAnalysis(id, std::move(analysis));
    }

    virtual const ImportAIProgress& aiProgress() const = 0;
    virtual void setAIProgress(const ImportAIProgress& progress) = 0;
    virtual const std::string& status() const = 0;
    virtual void setStatus(const std::string& status) = 0;

    // The current run's id; a new value supersedes every earlier run.
    virtual Uuid activeAIAnalysisID() const = 0;
    // Draws a new random run id and returns it.
    virtual Uuid renewActiveAIAnalysisID() = 0;

    // Cancels the background re-keying of culling marks (the handle stays).
    virtual void cancelStableCullingStateRecovery() = 0;

    // Feedback session of the scanner.
    virtual ImportAIFeedbackEnvironment feedbackEnvironment() const = 0;
    virtual std::string feedbackSessionID() const = 0;
    // Raises the session's event counter by one and returns the new value.
    virtual std::int64_t nextFeedbackEventSequence() = 0;
};

}  // namespace kelvora
