/*
 * Returns a focus card's thumbnail file at once when the photo has a preview or is not RAW. A RAW
 * photo is answered from a cache filled by one background lookup per photo and revision. Until the
 * main-thread callback stores that answer and emits `resolved`, the call returns none, and a later
 * call finds the answer.
 */
#include "workspace/secondary/secondary_card_sources.h"

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "workspace/secondary/secondary_review_texts.h"

namespace kelvora {

SecondaryCardSources::SecondaryCardSources(Executor* pool, Lookup lookup, QObject* parent)
    : QObject(parent), pool_(pool ? pool : &interactivePool()), lookup_(std::move(lookup)) {
    if (!lookup_)
        lookup_ = [](const ImportMediaItem& item) { return RawFullPreviewCache::rememberedFullPreviewURL(item); };
}

std::optional<SecondaryCardSources::Path> SecondaryCardSources::source(const ImportMediaItem& item) {
    if (item.previewURL || !RawFullPreviewCache::isRawURL(item.url)) return secondaryCardThumbnailSource(item, {});
    // The id and the revision key are joined with a newline, so a new revision key misses the
    // cache and is looked up again.
    const std::string key = item.id.native() + '\n' + item.cacheRevisionKey;
    if (const auto found = answers_.find(key); found != answers_.end())
        return secondaryCardThumbnailSource(item, found->second);
    // Only the first call for a key starts a lookup; repeat calls while it runs return none
    // without posting again.
    if (pending_.insert(key).second) {
        ++started_;
        std::weak_ptr<bool> alive = alive_;
        pool_->post([this, alive, key, item, lookup = lookup_] {
            auto url = lookup(item);
            postToMainThread([this, alive, key, id = item.id, url = std::move(url)] {
                // The weak pointer fails once this object is destroyed, so a late answer touches
                // nothing.
                if (!alive.lock()) return;
                pending_.erase(key);
                // Once 512 answers are held, the whole map is dropped, not one entry, before the
                // new answer goes in.
                if (answers_.size() >= maximumRemembered) answers_.clear();
                answers_[key] = url;
                emit resolved(QString::fromStdString(id.string()));
            });
        });
    }
    return std::nullopt;
}

}  // namespace kelvora
