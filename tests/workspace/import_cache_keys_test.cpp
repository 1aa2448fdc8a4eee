// The keys of shared photos: equal by their keys in order, whatever holds
// them, and unchanged while the photos they were read from are replaced.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/import_cache_keys.h"

namespace kelvora {
namespace import_cache_keys_test {
namespace {

ImportCacheKeys::Entries photos(const std::vector<std::string>& keys) {
    ImportCacheKeys::Entries entries;
    for (const auto& key : keys) {
        ImportMediaItem item;
        item.id = "/card/" + key + ".jpg";
        item.cacheRevisionKey = key;
        entries.push_back(std::make_shared<const ImportMediaItem>(std::move(item)));
    }
    return entries;
}

TEST(ImportCacheKeysTest, EqualByKeysInOrder) {
    const auto shared = photos({"a", "b", "c"});
    const ImportCacheKeys fromShared(shared);
    struct Case {
        const char* name;
        ImportCacheKeys other;
        bool equal;
    };
    const std::vector<Case> cases{
        {"a copy", fromShared, true},
        {"the same entries held again", ImportCacheKeys(shared), true},
        {"other photos with the same keys", ImportCacheKeys(photos({"a", "b", "c"})), true},
        {"keys of their own", ImportCacheKeys{"a", "b", "c"}, true},
        {"one entry replaced by an equal key", ImportCacheKeys({shared[0], photos({"b"})[0], shared[2]}), true},
        {"another key", ImportCacheKeys({shared[0], photos({"b2"})[0], shared[2]}), false},
        {"another order", ImportCacheKeys({shared[1], shared[0], shared[2]}), false},
        {"fewer", ImportCacheKeys({shared[0], shared[1]}), false},
        {"none", ImportCacheKeys(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fromShared == c.other, c.equal);
        EXPECT_EQ(c.other == fromShared, c.equal);
    }
    EXPECT_EQ(fromShared, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(fromShared == (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ImportCacheKeys(), ImportCacheKeys(ImportCacheKeys::Entries{}));
    EXPECT_EQ(ImportCacheKeys(), std::vector<std::string>{});
}

TEST(ImportCacheKeysTest, ReadsTheKeysOfThePhotosItWasMadeFrom) {
    // A list of photos long enough to be released on a worker.
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) keys.push_back("k" + std::to_string(i));
    auto list = photos(keys);
    const ImportCacheKeys held(list);
    const auto copy = held;
    // The list's photos are replaced and the list dropped: the keys stay.
    list[7] = photos({"changed"})[0];
    list.clear();
    ASSERT_EQ(copy.size(), keys.size());
    EXPECT_EQ(copy[7], "k7");
    EXPECT_EQ(std::vector<std::string>(copy.begin(), copy.end()), keys);
    EXPECT_EQ(copy.entry(299)->id, "/card/k299.jpg");
}

}  // namespace
}  // namespace import_cache_keys_test
}  // namespace kelvora
