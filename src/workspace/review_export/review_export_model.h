#pragma once
// ReviewExportModel: the workspace's one Review & Export audit, kept current
// without stalling the main thread.
//
// - A new burst list, analysis revision, source root or model version: the
//   moments of the bursts whose structure changed and the whole audit are
//   built on the worker from captured inputs (the burst list, held when
//   nobody writes it, else copied; the scanner's shared analyses; a copy of
//   the review states), and applied on the main thread while their
//   generation is current. Until it lands the previous audit stays; before
//   the first one `summary()` is null ("Preparing summary…").
// - Marks: the groups of the bursts holding the rows written since are
//   made again on the main thread (their moment entries first).
// - Review states: the groups whose record key's state changed.
// - The destination: only the destination and its issue.
// Without a worker the build runs at once on the calling thread.
//
// Owned by the workspace; main thread only. Results reach the main thread
// through the main-thread hook; the owner's lifetime guards them.

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/review/import_burst_stacker.h"
#include "engine/review/import_review_export_summary.h"
#include "workspace/import_item_row_journal.h"
#include "workspace/workspace_model.h"

namespace kelvora {

// The moment entries of a burst's moments of two or more photos: each
// member's "Moment N" title, whether it is the moment's cover, and whether a
// keeper other than the cover sits inside (`isKeeper` reads the current
// marks: the moments' own copies may be older).
void addReviewExportMomentEntries(ImportReviewExportMomentInfoByID& result, const std::vector<ImportBurstStack>& stacks,
                                  const std::function<bool(const ImportMediaItem&)>& isKeeper);

class Executor;

class ReviewExportModel : public QObject {
    Q_OBJECT

public:
    ReviewExportModel(const WorkspaceModel& model, Executor* worker, QObject* parent = nullptr);
    ~ReviewExportModel() override;

    // The audit brought up to date with what the main thread can apply at
    // once; null while the first build runs on the worker. Starts a build
    // when the shape of the inputs moved. Valid until the next call.
    const ImportReviewExportSummary* summary();
    // The moment entries of the audit `summary()` gives (brought up to date
    // the same way); null until the first build has landed.
    const ImportReviewExportMomentInfoByID* momentInfo() {
        return summary() ? &kept_->momentInfo : nullptr;
    }
    // A build runs on the worker.
    bool isBuilding() const { return building_; }

    // For tests and benchmarks: builds of the whole audit started (counted
    // when they start), groups made again on the main thread, and
    // destination-only updates.
    std::uint64_t fullBuildCount() const { return fullBuilds_; }
    std::uint64_t groupRebuildCount() const { return groupRebuilds_; }
    std::uint64_t destinationUpdateCount() const { return destinationUpdates_; }
    // Bursts whose moments were grouped (on the worker or here), and how
    // long the last build that landed took on its thread.
    std::uint64_t stackComputeCount() const { return stackComputes_; }
    double lastBuildMilliseconds() const { return kept_ ? kept_->buildMilliseconds : 0; }
    // Removable volume roots for the destination rule (tests); none: the mount table.
    void setRemovableVolumeRoots(std::optional<std::vector<std::filesystem::path>> roots) {
        removableVolumeRoots_ = std::move(roots);
    }

signals:
    // A build landed: readers should read `summary()` again.
    void summaryLanded();

public:
    // What a burst's moments were grouped from: its photos in order, their
    // capture dates and their analyses (held, so an equal pointer is the
    // same analysis).
    struct StackInputs {
        std::vector<std::string> ids;
        std::vector<std::optional<Date>> dates;
        std::vector<std::shared_ptr<const ImportAIAnalysis>> analyses;
        static StackInputs of(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID);
        bool matches(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID) const;
    };
    // A burst's moments with what they were grouped from.
    struct CachedStacks {
        std::shared_ptr<const StackInputs> inputs;
        std::shared_ptr<const std::vector<ImportBurstStack>> stacks;
        bool fits(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID) const {
            return inputs && stacks && inputs->matches(burst, analysesByID);
        }
        static CachedStacks group(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID);
    };
    using StacksByBurst = std::map<std::string, CachedStacks>;
    // What a build reads, captured on the main thread.
    struct BuildInputs {
        std::shared_ptr<const std::vector<ImportBurstSummary>> bursts;
        std::shared_ptr<const ImportAIAnalysesByID> analyses;
        ImportReviewStatesByKey reviewStates;
        std::string destinationPath;
        std::string rootPath;
        std::string modelVersion;
        StacksByBurst stacks;
        std::optional<std::vector<std::filesystem::path>> removableVolumeRoots;
    };
    struct Built {
        ImportReviewExportSummary summary;
        ImportReviewExportMomentInfoByID momentInfo;
        StacksByBurst stacks;
        std::unordered_map<std::string, std::size_t> groupOfPhoto;
        std::unordered_map<std::string, std::size_t> groupOfKey;
        std::uint64_t stacksComputed = 0;
        double buildMilliseconds = 0;
    };
    // The whole build; pure, any thread.
    static Built build(BuildInputs inputs);

private:
    // What makes a full build necessary when it moves.
    struct Shape {
        std::int64_t structure = 0;
        std::int64_t analysesRevision = 0;
        std::uint64_t isScanningRevision = 0;
        std::size_t burstCount = 0;
        std::string rootPath;
        std::string modelVersion;
        bool operator==(const Shape&) const = default;
    };
    Shape currentShape() const;
    void startBuild(const Shape& shape);
    void adopt(Built built, const Shape& shape, ImportItemRowJournal::Point point, ImportReviewStatesByKey states,
               std::uint64_t statesRevision);
    // Applies the destination and, while the audit is of the current list
    // (`fresh`), the marks and review states that moved since.
    void bringUpToDate(bool fresh);
    void rebuildGroup(std::size_t index, const std::vector<ImportBurstSummary>& bursts);

    const WorkspaceModel& model_;
    Executor* worker_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::optional<Built> kept_;
    std::optional<Shape> keptShape_;
    ImportItemRowJournal::Point keptPoint_;
    ImportReviewStatesByKey keptStates_;
    std::uint64_t keptStatesRevision_ = 0;

    bool building_ = false;
    std::optional<Shape> buildingShape_;
    std::uint64_t generation_ = 0;

    // The inputs of the last read and the landings seen then.
    std::optional<WorkspaceMemoKey> readKey_;
    std::uint64_t landings_ = 0;
    std::uint64_t readLandings_ = 0;

    std::optional<std::vector<std::filesystem::path>> removableVolumeRoots_;
    std::uint64_t fullBuilds_ = 0;
    std::uint64_t groupRebuilds_ = 0;
    std::uint64_t destinationUpdates_ = 0;
    std::uint64_t stackComputes_ = 0;
};

}  // namespace kelvora
