// The source scan: a folder tree or a set of chosen files becomes the
// scanner's photo list, published in throttled batches, then completed with
// stored marks, cached analyses, prior marks from side files and protect
// flags, and the prepared burst summaries.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <utility>

#include "base/count_text.h"
#include "base/main_thread.h"
#include "base/name_order.h"
#include "base/serial_queue.h"
#include "base/work_pools.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"
#include "engine/sources/capture_dates.h"
#include "engine/sources/import_culling_state_store.h"
#include "engine/sources/raw_thumbnail_cache.h"
#include "engine/sources/source_enumeration.h"
#include "engine/sources/source_keys.h"
#include "scanner/import_scan_publication.h"
#include "scanner/import_scanner.h"
#include "scanner/scan_capture_order.h"
#include "scanner/scan_previous_entries.h"

namespace kelvora {

struct ImportScanner::ScanSnapshot {
    Uuid scanID;
    Path rootURL;
    bool chosenFiles = false;
    std::vector<Path> files;
    std::string selectionTitle;
    std::shared_ptr<ImportCullingStateStore> cullingStateStore;
    std::shared_ptr<ImportAIAnalysisStore> aiAnalysisStore;
    std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry;
    std::shared_ptr<ImportScannerAIRuns> aiRuns;
    PreparedSummaries preparedSummaries;
    // The prepared summaries are copied once more on the scan's thread.
    bool spareSummaries = false;
    // Called on the scan's thread: finding the pack may read from disk.
    ActiveModelPackProvider packProvider;
    Date startTime;
    const Clock* clock = nullptr;
    Path thumbnailCacheURL;
    std::size_t listingBatch = 0;
    // Set while someone reads the scanner's list as one vector: each
    // published list then carries that form, made on the scan's thread.
    std::shared_ptr<std::atomic<bool>> vectorFormWanted;
    // A rescan of the same source: the list it replaces, whose unchanged
    // photos it shares. Taken by the scan's task at its start.
    ImportItemList previous;
    // The prepared summaries of the list this scan replaces, freed by its task first.
    std::shared_ptr<const void> replacedSummaries;
    std::stop_source stop;
};

namespace {

// Every scan loads its cached analyses on this one thread. The allocator
// keeps each thread's blocks in a heap of its own: loaded on whichever pool
// thread runs the scan, a rescan's 20,000 analyses (some 40 MB with their
// map) would grow another heap while the blocks the last scan's analyses
// freed stay resident in the first one. On one thread they reuse them.
SerialQueue& cachedAnalysesLane() {
    static auto* lane = new SerialQueue("ai-cache-load");
    return *lane;
}

// Runs `load` on the lane and waits for it (the calling scan thread is not
// one of the lane's). None when the lane is closed before it runs (the
// process is stopping its background work).
ImportAIAnalysesByID loadOnCachedAnalysesLane(const std::function<ImportAIAnalysesByID()>& load) {
    std::promise<ImportAIAnalysesByID> result;
    auto loaded = result.get_future();
    cachedAnalysesLane().post([&load, result = std::move(result)]() mutable {
        try {
            result.set_value(load());
        } catch (...) {
            result.set_exception(std::current_exception());
        }
    });
    try {
        return loaded.get();
    } catch (const std::future_error&) {
        return {};
    }
}

bool isRawURL(const std::filesystem::path& url) {
    std::string extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ImportScanner::rawExtensions().contains(extension);
}

bool isSupportedURL(const std::filesystem::path& url) {
    std::string extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ImportScanner::supportedExtensions().contains(extension);
}

std::string resultText(std::size_t count, bool chosenFiles, const std::string& selectionTitle, bool rawWithoutPreview) {
    std::string text = "Found " + std::to_string(count) + " photos";
    text += chosenFiles ? " in " + selectionTitle + "." : ".";
    if (rawWithoutPreview) text += " RAW thumbnails load only as needed.";
    return text;
}

// Whether `old` is the record a scan would make now for the file at `url`:
// the same paths, keys, stored marks and preview, no identity yet, and the
// same capture date. Equal revision keys mean the same file (device, inode,
// size and status-change time) unchanged since: its date read from the
// metadata stands, and a date of the listing's is made again from `listed`
// (an unverified key is never equal to an earlier one).
bool isSameRecord(const ImportMediaItem& old, const std::filesystem::path& url, const std::string& key,
                  const std::string& legacy, const std::optional<ImportCullingState>& stored,
                  const std::optional<std::filesystem::path>& preview,
                  const ImportScannerStatics::CaptureDateInfo& listed) {
    if (old.cacheRevisionKey != key || old.legacyCacheRevisionKey != legacy) return false;
    if (old.id.native() != url.native() || old.url.native() != url.native()) return false;
    if (old.previewURL.has_value() != preview.has_value() ||
        (preview && old.previewURL->native() != preview->native()))
        return false;
    const CullingMarks marks = stored ? CullingMarks{stored->rating, stored->isPicked, stored->isRejected} : CullingMarks{};
    if (old.marks() != marks) return false;
    if (old.stablePhotoID || old.identityStatus != ImportPhotoIdentityStatus::unknown ||
        old.identityAlgorithmVersion || old.assetSHA256)
        return false;
    if (old.captureDateSource == ImportCaptureDateSource::metadata) return old.captureDate.has_value();
    return old.captureDate == listed.date && old.captureDateSource == listed.source;
}

// The chosen files, distinct, by full path in the name order.
std::vector<std::filesystem::path> distinctSortedFiles(const std::vector<std::filesystem::path>& files) {
    std::vector<std::filesystem::path> result;
    std::unordered_set<std::filesystem::path, ImportPhotoIDHash> seen;
    for (const auto& file : files) {
        if (seen.insert(file).second) result.push_back(file);
    }
    const NameOrder order(processCollationLocale());
    std::vector<std::pair<std::string, std::filesystem::path>> keyed;
    keyed.reserve(result.size());
    for (auto& file : result) keyed.emplace_back(order.sortKey(file.native()), std::move(file));
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, std::filesystem::path>::first);
    result.clear();
    for (auto& entry : keyed) result.push_back(std::move(entry.second));
    return result;
}

}  // namespace

void ImportScanner::scan(const std::string& rootPath) {
    if (rootPath.empty()) {
        setStatus("Choose a drive or folder.");
        setScanProgress({});
        return;
    }
    auto snapshot = std::make_shared<ScanSnapshot>();
    snapshot->rootURL = Path(rootPath);
    startScan(std::move(snapshot));
}

void ImportScanner::scan(const std::string& sourceRootPath, const std::vector<Path>& fileURLs,
                         const std::string& selectionTitle) {
    auto files = distinctSortedFiles(fileURLs);
    if (sourceRootPath.empty() || files.empty()) {
        setStatus(sourceRootPath.empty() ? "Choose a drive or folder." : "No photos in the selected sessions.");
        setScanProgress({});
        return;
    }
    auto snapshot = std::make_shared<ScanSnapshot>();
    snapshot->rootURL = Path(sourceRootPath);
    snapshot->chosenFiles = true;
    snapshot->files = std::move(files);
    snapshot->selectionTitle = selectionTitle;
    startScan(std::move(snapshot));
}

void ImportScanner::startScan(std::shared_ptr<ScanSnapshot> snapshot) {
    // Readers of the vector form say so again by reading it.
    vectorFormWanted_->store(false, std::memory_order_relaxed);
    feedbackSessionID_ = Uuid::random().lowercased();
    feedbackEventSequence_ = 0;
    const Date start = clock().now();
    setIsScanning(true);
    setStatus(snapshot->chosenFiles ? "Scanning selected sessions..." : "Scanning...");
    previews_.resetProgress();
    setScanProgress({0, true, start, start});
    aiRuns().cancelAIAnalysisTask();
    cancelBackgroundTasks();
    marksMatch_.setNotYetMatchedCount(0);
    marksMatch_.clearEarlierCacheKeys();
    setAIAnalyses({});
    setAIProgress({});
    marksChangedDuringScan_.clear();
    identityWrittenDuringScan_.clear();
    finalListPublished_ = false;
    preparingSummaries_ = static_cast<bool>(preparedSummaries);
    // A rescan of the same source shares the unchanged photos of the list it
    // replaces; another source's list goes at once.
    if (lastScanRootURL_ && *lastScanRootURL_ == snapshot->rootURL) snapshot->previous = items_;
    lastScanRootURL_ = snapshot->rootURL;
    setItems({});
    setSelectedID(std::nullopt);
    automaticScanSelection_.reset();
    // The kept summaries hold a copy of every photo: freed by the scan's
    // task before it lists, so they are gone before the scan makes its own
    // (a busy background pool would hold them into the scan).
    snapshot->replacedSummaries = preparedBursts_.take();
    previews_.resetTracking();
    activeScanID_ = Uuid::random();
    activeAIAnalysisID_ = Uuid::random();
    // After the new generation: a Copy Keepers waiting on the old match
    // sees the new scan and gives up now (the old match ends here, even
    // while it still ran); one asked now waits for this scan's.
    marksMatch_.setMatching(false);
    marksMatch_.setMatching(true);
    ImageMemoryCache::shared().removeAll();
    ImageMemoryCache::fullSizeImages().removeAll();

    // An older scan's task stops at its next check; its results were already
    // dropped by the new generation.
    if (scanTask_) scanTask_->request_stop();
    scanTask_ = snapshot->stop;
    snapshot->scanID = activeScanID_;
    snapshot->cullingStateStore = cullingStateStore_;
    snapshot->aiAnalysisStore = aiAnalysisStore_;
    snapshot->identityRegistry = identityRegistry_;
    snapshot->aiRuns = aiRuns_;
    snapshot->preparedSummaries = preparedSummaries;
    snapshot->spareSummaries = keepsSpareSummaries_;
    snapshot->packProvider = activeModelPackProvider;
    snapshot->startTime = start;
    snapshot->clock = options_.clock;
    snapshot->thumbnailCacheURL = previews_.thumbnailCacheURL();
    snapshot->listingBatch = options_.listingBatch;
    snapshot->vectorFormWanted = vectorFormWanted_;
    QPointer<ImportScanner> self(this);
    utilityPool().post([snapshot, self] { runScan(snapshot, self); });
}

void ImportScanner::runScan(std::shared_ptr<ScanSnapshot> snapshot, QPointer<ImportScanner> scanner) {
    auto& store = *snapshot->cullingStateStore;
    store.beginBulkUpdates();
    struct EndBulk {
        ImportCullingStateStore& store;
        ~EndBulk() { store.endBulkUpdates(); }
    } endBulk{store};
    const auto stop = snapshot->stop.get_token();
    const Clock& clock = *snapshot->clock;

    // What the replaced list's summaries held goes first, here, off the main thread.
    snapshot->replacedSummaries.reset();
    // The list this rescan replaces, as entries to share or drop photo by
    // photo; its body goes here too.
    ScanPreviousEntries previous(snapshot->previous);
    (void)snapshot->previous.replace({});

    // The thumbnail folder exists from now on (a failure only means no cached thumbnails).
    (void)KelvoraRuntimeStorage::secureDirectory(snapshot->thumbnailCacheURL, true);

    // Photos made since the last publication, with their name sort keys and
    // id hashes, merged in order at the next one. Each photo is one shared
    // entry from here on: every list shares it.
    std::vector<ScanCaptureOrder::Entry> pending;
    std::vector<std::string> pendingNameKeys;
    std::vector<std::size_t> pendingHashes;
    ScanCaptureOrder ordered;
    ImportScanPublicationThrottle throttle;
    std::atomic<bool> rawWithoutPreview{false};

    // Publications on their way to the main thread, oldest first; each
    // posted task shows the oldest. While the main thread is behind by
    // `kUndelivered`, a newer publication replaces the newest waiting one
    // instead of queueing behind it: the main thread never works through
    // lists that are already out of date, and the final list never waits
    // behind more than that.
    struct Waiting {
        ImportItemList list;
        Date at;
    };
    struct Outbox {
        std::mutex mutex;
        std::deque<Waiting> lists;
    };
    constexpr std::size_t kUndelivered = 3;
    auto outbox = std::make_shared<Outbox>();
    auto publish = [&](Date now) {
        ordered.addBatch(pending, pendingNameKeys, pendingHashes);
        // Pointers to the entries and a position table; the vector form only for its readers.
        ImportItemList sorted(ordered.items(), ordered.idHashes());
        if (snapshot->vectorFormWanted->load(std::memory_order_relaxed)) (void)sorted.get();
        Waiting replaced{std::move(sorted), now};
        {
            std::lock_guard lock(outbox->mutex);
            if (outbox->lists.size() >= kUndelivered) {
                // The replaced list is freed here, off the main thread, after the lock.
                std::swap(outbox->lists.back(), replaced);
                return;
            }
            outbox->lists.push_back(std::move(replaced));
        }
        postToMainThread([scanner, snapshot, outbox]() mutable {
            Waiting next;
            {
                std::lock_guard lock(outbox->mutex);
                next = std::move(outbox->lists.front());
                outbox->lists.pop_front();
            }
            if (scanner.isNull() || scanner->activeScanID_ != snapshot->scanID) {
                snapshot->stop.request_stop();
                releaseItemsElsewhere(next.list.replace({}));
                return;
            }
            scanner->publishScanBatch(snapshot->scanID, std::move(next.list), next.at, snapshot->chosenFiles,
                                      snapshot->selectionTitle);
        });
    };

    // The photos are made a block at a time, in parallel: each one's date
    // read from its head, its keys, its stored marks, its preview, its
    // record, its name sort key and id hash. The block's records share one
    // allocation (its entries point into it), so a published list copies
    // and frees pointers that mostly share a handful of counts. A block ends
    // when its slowest reader does, so blocks are few (on a loaded machine
    // each end waits for a reader to be scheduled again); then its photos
    // join the scan one by one, as the publication rule sees them. Keys hash
    // the file-date rule's date, so they do not change with the date's source.
    // A rescan shares the entry of each photo whose record would come out the
    // same (its file unchanged) and reads no date for it; a block with few
    // new records gives each its own allocation, so a new record does not
    // keep a block of mostly shared places alive.
    constexpr std::size_t kDateBlock = 1024;
    constexpr std::size_t kNoPrevious = static_cast<std::size_t>(-1);
    std::vector<std::string> nameKeys;
    std::vector<std::size_t> blockHashes;
    // Per file of a block: the previous photo it claimed, and whether that entry is shared.
    std::vector<std::size_t> previousPositions;
    std::vector<char> shared;
    // Makes the photos of `files` (the listing's files, or a part of them in
    // listing order) and joins them to the scan.
    auto build = [&](std::span<SourcePhotoFile> files, bool trusts, auto&& legacyKey, auto&& cacheKey) {
        if (pending.capacity() == 0) {
            const std::size_t batchRoom = ImportScanPublicationThrottle::burstCount + 1;
            pending.reserve(batchRoom);
            pendingNameKeys.reserve(batchRoom);
            pendingHashes.reserve(batchRoom);
        }
        for (std::size_t start = 0; start < files.size(); start += kDateBlock) {
            if (stop.stop_requested()) return;
            const auto block = files.subspan(start, std::min(kDateBlock, files.size() - start));
            auto records = std::make_shared<ImportMediaItem[]>(block.size());
            nameKeys.assign(block.size(), {});
            blockHashes.assign(block.size(), 0);
            previousPositions.assign(block.size(), kNoPrevious);
            shared.assign(block.size(), 0);
            forEachFileInParallel(block.size(), [&](std::size_t i) {
                SourcePhotoFile& file = block[i];
                const auto listed = ImportScannerStatics::fastCaptureDateInfo(file.values, trusts);
                std::string legacy = legacyKey(file, listed.date);
                std::string key = cacheKey(file, legacy);
                auto stored = store.load(key, file.url.native());
                std::optional<Path> preview;
                if (isRawURL(file.url)) {
                    preview = ImportScannerStatics::cachedPreviewURL(file.url, snapshot->thumbnailCacheURL, key);
                    if (!preview) rawWithoutPreview.store(true, std::memory_order_relaxed);
                } else {
                    preview = file.url;
                }
                blockHashes[i] = ImportItemList::idHash(file.url);
                std::string_view name = file.url.native();
                const std::size_t slash = name.rfind('/');
                // A path ending in "/" has no file name.
                if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
                nameKeys[i] = nameSortKey(name);
                if (!previous.empty()) {
                    if (const auto position = previous.claim(file.url)) {
                        previousPositions[i] = *position;
                        if (isSameRecord(previous.at(*position), file.url, key, legacy, stored, preview, listed)) {
                            shared[i] = 1;
                            return;
                        }
                    }
                }
                const auto capture = stop.stop_requested() ? listed : captureDateInfo(file.url, file.values, trusts);
                ImportMediaItem& item = records[i];
                if (stored) {
                    item.rating = stored->rating;
                    item.isPicked = stored->isPicked;
                    item.isRejected = stored->isRejected;
                }
                item.previewURL = std::move(preview);
                item.captureDate = capture.date;
                item.captureDateSource = capture.source;
                item.cacheRevisionKey = std::move(key);
                item.legacyCacheRevisionKey = std::move(legacy);
                item.id = file.url;
                // The listing's path is not read again.
                item.url = std::move(file.url);
            });
            const auto made = static_cast<std::size_t>(std::ranges::count(shared, 0));
            const bool ownAllocations = made * 2 < block.size();
            for (std::size_t i = 0; i < block.size(); ++i) {
                if (stop.stop_requested()) return;
                if (shared[i]) {
                    pending.push_back(previous.take(previousPositions[i]));
                } else {
                    // The changed file's old record goes once no list holds it.
                    if (previousPositions[i] != kNoPrevious) previous.release(previousPositions[i]);
                    if (ownAllocations) pending.push_back(std::make_shared<const ImportMediaItem>(std::move(records[i])));
                    else pending.emplace_back(records, &records[i]);
                }
                // The listing's own copy of the photo is not read again.
                block[i] = {};
                pendingNameKeys.push_back(std::move(nameKeys[i]));
                pendingHashes.push_back(blockHashes[i]);
                const Date now = clock.now();
                const std::size_t count = ordered.size() + pending.size();
                if (!throttle.shouldPublish(count, now)) continue;
                throttle.recordPublication(count, now);
                publish(now);
            }
        }
    };
    // A rescan's photos are about as many as before: the ordered photos then
    // rarely move while the scan grows them.
    ordered.reserve(previous.size());

    if (snapshot->chosenFiles) {
        const auto rootIdentity = ImportScannerStatics::sourceRootIdentity(snapshot->rootURL);
        const bool trusts = ImportScannerStatics::trustsFileSystemCaptureDates(snapshot->rootURL);
        std::vector<SourcePhotoFile> accepted;
        for (const auto& url : snapshot->files) {
            if (stop.stop_requested()) return;
            const auto name = url.filename().string();
            if (name.empty() || name.front() == '.' || !isSupportedURL(url)) continue;
            auto values = readFileResourceValues(url);
            if (values && !values->isRegularFile) continue;
            accepted.push_back({url, {}, std::move(values)});
        }
        ordered.reserve(accepted.size());
        build(
            accepted, trusts,
            [&](const SourcePhotoFile& file, const std::optional<Date>& fileDate) {
                return ImportScannerStatics::legacyCacheRevisionKey(file.url, snapshot->rootURL, rootIdentity,
                                                                    file.values, fileDate);
            },
            [](const SourcePhotoFile& file, const std::string& legacy) {
                return ImportScannerStatics::contentAwareCacheRevisionKey(legacy, file.url);
            });
    } else {
        // Regular files only: links, devices, FIFOs and folders named like
        // photos are left out by the listing. A root that is a file gives none.
        // The photos are made as the listing goes, a batch of files at a
        // time: the listing of the whole tree is never held next to the
        // photos made from it (and, in a rescan, the list it replaces).
        (void)listSourcePhotoFilesInBatches(
            snapshot->rootURL, snapshot->listingBatch, [&](const SourcePhotoListing& facts, std::span<SourcePhotoFile> files) {
                if (!facts.sourceIsDirectory || stop.stop_requested()) return false;
                build(
                    files, facts.trustsFileSystemDates,
                    [&](const SourcePhotoFile& file, const std::optional<Date>& fileDate) {
                        return ImportScannerStatics::legacyCacheRevisionKeyForRelativePath(
                            facts.rootIdentity, file.relativePath, file.values, fileDate);
                    },
                    [](const SourcePhotoFile& file, const std::string& legacy) {
                        return ImportScannerStatics::contentAwareCacheRevisionKey(legacy, file.url, file.values);
                    });
                return !stop.stop_requested();
            });
    }
    // The photos the rescan did not find.
    previous.clear();
    if (stop.stop_requested()) return;

    // Completion. The final list goes to the main thread as soon as it is
    // ordered: no copy of the photos stands between the last photo and it.
    ordered.addBatch(pending, pendingNameKeys, pendingHashes);
    std::vector<std::size_t> hashes;
    // The photos again, for the steps below: pointers to the same entries,
    // so the published list stays the main thread's alone.
    ImportItemList::Entries entries = ordered.take(hashes);
    ImportItemList list(entries, hashes);
    if (snapshot->vectorFormWanted->load(std::memory_order_relaxed)) (void)list.get();
    const auto text = resultText(list.size(), snapshot->chosenFiles, snapshot->selectionTitle,
                                 rawWithoutPreview.load(std::memory_order_relaxed));
    const auto publishedLineage = list.lineage();
    // The same photos in a list of this thread's own (the published one is
    // the main thread's): the cached analyses, prior marks, the summaries
    // and the cached analyses' rows below read it.
    ImportItemList scanned(std::move(entries), hashes);

    // The final list's status says whether cached analyses follow, which is
    // known at the first reusable one: the list goes then, and the rest of
    // the analyses are loaded and ranked while the main thread shows it.
    bool finalListPosted = false;
    const auto postFinalList = [&](bool loadingCache) {
        if (std::exchange(finalListPosted, true)) return;
        postToMainThread([scanner, snapshot, list = std::move(list), loadingCache, text]() mutable {
            if (scanner.isNull() || scanner->activeScanID_ != snapshot->scanID) {
                snapshot->stop.request_stop();
                releaseItemsElsewhere(list.replace({}));
                return;
            }
            scanner->publishFinalScanList(snapshot->scanID, std::move(list), text, loadingCache);
        });
    };
    const auto pack = snapshot->packProvider ? snapshot->packProvider() : std::nullopt;
    // On the lane, this thread waiting: `firstFound` runs there, touching
    // this thread's state only while it waits.
    auto cached = loadOnCachedAnalysesLane([&] {
        return snapshot->aiRuns->currentCachedAIAnalyses(scanned, *snapshot->aiAnalysisStore, pack,
                                                         *snapshot->identityRegistry, stop,
                                                         [&postFinalList] { postFinalList(true); });
    });
    postFinalList(!cached.empty());
    if (stop.stop_requested()) return;

    // Prior marks and burst summaries read the same entries: no copy of the
    // photos. The summaries see the prior marks through a list of their own
    // in which only the marked photos are new entries (same ids, same order).
    const ImportCullingStateStoreLookup lookup(store);
    auto updates = ImportScannerStatics::deferredSourceMetadataUpdatesOfShared(scanned.entries(), lookup);
    std::vector<ImportBurstSummary> summaries;
    ImportBurstPhotoIndex photoIndex;
    if (snapshot->preparedSummaries) {
        ImportItemList marked = std::move(scanned);
        for (const auto& update : updates) {
            if (const auto position = marked.position(update.itemID))
                (void)marked.modify(*position, [&](ImportMediaItem& item) { item.setMarks(update.marks()); });
        }
        summaries = snapshot->preparedSummaries(marked, cached);
        // Indexed here, with the summaries: a mark after the scan reads only its burst.
        photoIndex = ImportBurstPhotoIndex(summaries);
        scanned = std::move(marked);
    }
    if (!cached.empty()) {
        // Published in a main-thread task of its own, after the final list and
        // before the completion (the prepared summaries are stored under the
        // analyses they read): the map is handed over, not copied, and what is
        // left for the main thread is swapping it in.
        auto publication = std::make_shared<ImportCachedAIPublication>(
            ImportScannerAIRuns::cachedAIPublication(std::move(cached), scanned));
        // Its rows are the published list's: the same ids in the same order.
        publication->listLineage = publishedLineage;
        postToMainThread([scanner, snapshot, publication = std::move(publication)]() mutable {
            if (scanner.isNull() || scanner->activeScanID_ != snapshot->scanID) {
                releaseItemsElsewhere(std::move(publication));
                return;
            }
            snapshot->aiRuns->publishCachedAIAnalyses(*scanner, std::move(*publication), snapshot->scanID);
            releaseItemsElsewhere(std::move(publication));
        });
    }
    scanned = ImportItemList();
    std::vector<std::size_t>().swap(hashes);
    // The reader's own copy, made here rather than on the main thread when it first writes.
    std::optional<std::vector<ImportBurstSummary>> spare;
    if (snapshot->spareSummaries && !summaries.empty()) spare = summaries;
    postToMainThread([scanner, snapshot, updates = std::move(updates), summaries = std::move(summaries),
                      photoIndex = std::move(photoIndex), spare = std::move(spare)]() mutable {
        if (scanner.isNull() || scanner->activeScanID_ != snapshot->scanID) {
            snapshot->stop.request_stop();
            // The summaries hold a copy of every photo: freed on a worker.
            backgroundPool().post([dropped = std::move(summaries), droppedIndex = std::move(photoIndex),
                                   droppedSpare = std::move(spare)] {});
            return;
        }
        scanner->completeScan(snapshot->scanID, std::move(updates), std::move(summaries), std::move(photoIndex),
                              std::move(spare));
    });
}

void ImportScanner::publishScanBatch(const Uuid& scanID, ImportItemList sorted, Date now, bool chosenFiles,
                                     const std::string& selectionTitle) {
    keepMarksChangedDuringScan(sorted);
    setItemsList(std::move(sorted));
    if (!selectedID_ && !items_.empty()) {
        // Chosen for the person: the final list moves it to its first photo.
        automaticScanSelection_ = items_.front().id;
        setSelectedID(automaticScanSelection_);
    }
    ImportScanProgress progress{static_cast<std::int64_t>(items_.size()), true,
                                scanProgress_.startedAt ? scanProgress_.startedAt : std::optional<Date>(now), now};
    setScanProgress(progress);
    const auto detail = scanProgress_.detailTitle(now);
    setStatus(chosenFiles ? "Scanning " + selectionTitle + "... " + detail + "." : "Scanning... " + detail + ".");
    (void)scanID;
}

void ImportScanner::publishFinalScanList(const Uuid& scanID, ImportItemList sorted, const std::string& text,
                                         bool loadingCache) {
    (void)scanID;
    keepMarksChangedDuringScan(sorted);
    finalListPublished_ = true;
    setItemsList(std::move(sorted));
    const bool automatic = selectedID_ && selectedID_ == automaticScanSelection_;
    automaticScanSelection_.reset();
    if (selectedID_ && !automatic && items_.position(*selectedID_)) {
        // Set again to the same value: no recovery is scheduled.
        setSelectedID(selectedID_);
    } else {
        setSelectedID(items_.empty() ? std::nullopt : std::optional<Path>(items_.front().id));
    }
    const Date now = clock().now();
    setScanProgress({static_cast<std::int64_t>(items_.size()), true,
                     scanProgress_.startedAt ? scanProgress_.startedAt : std::optional<Date>(now), now});
    previews_.resetProgress();
    setStatus(loadingCache ? text + " Loading AI cache..." : text);
}

void ImportScanner::completeScan(const Uuid& scanID, std::vector<DeferredSourceMetadataUpdate> updates,
                                 std::vector<ImportBurstSummary> summaries, ImportBurstPhotoIndex photoIndex,
                                 std::optional<std::vector<ImportBurstSummary>> spare) {
    // Marks changed since the scan started win over prior marks.
    std::erase_if(updates, [&](const DeferredSourceMetadataUpdate& update) {
        return marksChangedDuringScan_.contains(update.itemID);
    });
    const auto protectedCount =
        std::ranges::count_if(updates, [](const DeferredSourceMetadataUpdate& update) { return update.cameraProtected; });
    if (!updates.empty()) {
        // Patched in place (a list a reader holds is copied once first): no
        // copy or comparison of the whole list on the main thread.
        for (const auto& update : updates) {
            const auto position = items_.position(update.itemID);
            if (!position) continue;
            patchItem(*position, [&](ImportMediaItem& item) { item.setMarks(update.marks()); });
        }
        announcePatchedItems();
        // The store records them (one group of journal records) at the start
        // of the feedback pass, off this thread.
    }
    // The photos given new entries since the summaries were prepared (prior
    // marks just above, identities resolved meanwhile): the summaries take
    // the list's entries, so the workspace shares them as they are.
    if (!summaries.empty()) {
        std::vector<Path> changed = std::move(identityWrittenDuringScan_);
        changed.reserve(changed.size() + updates.size());
        for (const auto& update : updates) changed.push_back(update.itemID);
        ImportScannerPreparedSummaries::repoint(summaries, photoIndex, items_, changed);
        // The copy takes the same entries, so it stays equal.
        if (spare) ImportScannerPreparedSummaries::repoint(*spare, photoIndex, items_, changed);
    }
    identityWrittenDuringScan_.clear();
    preparedBursts_.store(std::move(summaries), std::move(photoIndex), items_, aiAnalysesRevision_, std::move(spare));
    finalListPublished_ = false;
    setIsScanning(false);
    auto progress = scanProgress_;
    progress.isActive = false;
    progress.updatedAt = clock().now();
    setScanProgress(progress);
    marksChangedDuringScan_.clear();
    if (protectedCount > 0) setStatus(status_ + " Camera marks: " + std::to_string(protectedCount) + " protected.");
    // A copied or re-permissioned shoot can make most photos read-only: the
    // protect rule then picks them all, which is said once.
    if (protectedCount > 0 && static_cast<std::size_t>(protectedCount) * 2 > items_.size())
        setStatus(status_ + " " +
                  countText(protectedCount, "write-protected photo is", "write-protected photos are") +
                  " treated as camera picks.");
    if (!updates.empty()) recovery_.scheduleSourceMetadataFeedback(std::move(updates), scanID);
    recovery_.scheduleStableCullingStateRecovery(selectedID_, scanID);
    marksMatch_.schedule(scanID);
}

void ImportScanner::keepMarksChangedDuringScan(ImportItemList& list) const {
    // The list is not shared yet: each changed photo gets a new entry in place.
    for (const auto& [id, marks] : marksChangedDuringScan_) {
        const auto position = list.position(id);
        if (!position) continue;
        (void)list.modify(*position, [&](ImportMediaItem& item) { item.setMarks(marks); });
    }
}

}  // namespace kelvora
