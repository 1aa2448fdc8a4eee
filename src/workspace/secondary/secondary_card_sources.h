#pragma once
// SecondaryCardSources: the thumbnail file of each focus card: the photo's
// preview, else a RAW photo's full-size preview prepared earlier (never a
// new extraction), else the photo itself. Finding a prepared full-size
// preview reads the disk, so it runs on a pool and lands through the
// main-thread hook; until then a RAW photo without a preview has no source
// yet (its card waits), and `resolved` names the photo once it has one.
// Answers are kept per photo id and cache revision key; at most
// `maximumRemembered` of them (the sheet shows 36 photos at a time).
//
// Main thread only.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QObject>
#include <QString>

#include "engine/core/import_media_item.h"

namespace kelvora {

class Executor;

class SecondaryCardSources final : public QObject {
    Q_OBJECT
public:
    using Path = std::filesystem::path;
    using Lookup = std::function<std::optional<Path>(const ImportMediaItem&)>;
    static constexpr std::size_t maximumRemembered = 512;

    // `pool` none: the interactive pool; `lookup` none: the RAW full-preview cache's remembered preview.
    explicit SecondaryCardSources(Executor* pool = nullptr, Lookup lookup = {}, QObject* parent = nullptr);

    // The card's thumbnail file; none while a RAW photo's lookup runs.
    std::optional<Path> source(const ImportMediaItem& item);
    std::size_t lookupsStarted() const { return started_; }

signals:
    void resolved(const QString& photoID);

private:
    Executor* pool_;
    Lookup lookup_;
    // Photo id and revision key to the remembered preview (none: the photo itself).
    std::map<std::string, std::optional<Path>> answers_;
    std::set<std::string> pending_;
    std::size_t started_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelvora
