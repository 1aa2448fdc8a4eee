#include "workspace/import_cache_keys.h"

#include <utility>

#include "base/work_pools.h"

namespace kelvora {
namespace {

// Below this many photos the body is released where its last copy goes.
constexpr std::size_t releasedElsewhereFrom = 256;

std::shared_ptr<const ImportCacheKeys::Entries> makeBody(ImportCacheKeys::Entries entries) {
    if (entries.empty()) return nullptr;
    if (entries.size() < releasedElsewhereFrom) {
        return std::make_shared<const ImportCacheKeys::Entries>(std::move(entries));
    }
    // The last copy may be dropped on the main thread (a reset of the
    // signature) while it holds the only reference to the photos of a
    // replaced list: they are freed on a worker instead.
    return std::shared_ptr<const ImportCacheKeys::Entries>(
        new ImportCacheKeys::Entries(std::move(entries)), [](const ImportCacheKeys::Entries* body) {
            backgroundPool().post([held = std::unique_ptr<const ImportCacheKeys::Entries>(body)]() mutable {
                held.reset();
            });
        });
}

ImportCacheKeys::Entries entriesOfKeys(const std::vector<std::string>& keys) {
    ImportCacheKeys::Entries entries;
    entries.reserve(keys.size());
    for (const auto& key : keys) {
        ImportMediaItem item;
        item.cacheRevisionKey = key;
        entries.push_back(std::make_shared<const ImportMediaItem>(std::move(item)));
    }
    return entries;
}

}  // namespace

ImportCacheKeys::ImportCacheKeys(Entries entries) : body_(makeBody(std::move(entries))) {}

ImportCacheKeys::ImportCacheKeys(std::initializer_list<std::string> keys)
    : ImportCacheKeys(std::vector<std::string>(keys)) {}

ImportCacheKeys::ImportCacheKeys(const std::vector<std::string>& keys) : body_(makeBody(entriesOfKeys(keys))) {}

bool operator==(const ImportCacheKeys& a, const ImportCacheKeys& b) {
    if (a.body_ == b.body_) return true;
    const std::size_t count = a.size();
    if (count != b.size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& left = a.entry(i);
        const auto& right = b.entry(i);
        if (left != right && left->cacheRevisionKey != right->cacheRevisionKey) return false;
    }
    return true;
}

bool operator==(const ImportCacheKeys& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace kelvora
