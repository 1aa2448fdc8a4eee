/*
 * Checks how ImportItemList finds a photo by its id and how copies of a list share storage. A copy
 * uses the same vector form as its source until modify is called. On a shared list, modify builds
 * a new body, returns a non-null handle and leaves the copies unchanged. On an unshared list,
 * modify changes the entry in place and returns null.
 */
#include "scanner/import_item_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvora {
namespace import_item_list_test {
namespace {

using Path = std::filesystem::path;

// Each path becomes both the id and the url of its item, so a lookup by path is a lookup by the
// id's text.
ImportItemList listOf(const std::vector<std::string>& paths) {
    std::vector<ImportMediaItem> items;
    for (const auto& path : paths) {
        ImportMediaItem item;
        item.id = path;
        item.url = path;
        items.push_back(std::move(item));
    }
    return ImportItemList::fromItems(std::move(items));
}

TEST(ImportItemList, PositionsFollowTheIdsTextFirstOneWins) {
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::string id;
        std::optional<std::size_t> expected;
    };
    // With a repeated id the first match wins, so "/card/a.jpg" is found at 1, not 2.
    // "/card//a.jpg" names the same file but has different text, so it is not found.
    const std::vector<Case> cases{
        {"empty list", {}, "/card/a.jpg", std::nullopt},
        {"last of three", {"/card/a.jpg", "/card/b.jpg", "/card/c.jpg"}, "/card/c.jpg", 2},
        {"absent", {"/card/a.jpg", "/card/b.jpg"}, "/card/z.jpg", std::nullopt},
        {"repeated id: the first position", {"/card/b.jpg", "/card/a.jpg", "/card/a.jpg"}, "/card/a.jpg", 1},
        {"same path spelled otherwise is not the table's", {"/card/a.jpg"}, "/card//a.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listOf(c.paths).position(Path(c.id)), c.expected);
    }
    // Many photos: every one found at its own position.
    std::vector<std::string> many;
    // 5000 distinct names check that each name still maps to its own index, 0 through 4999, at a
    // size a card can reach.
    for (int i = 0; i < 5000; ++i) many.push_back("/card/DCIM/DSC_" + std::to_string(i) + ".JPG");
    const auto list = listOf(many);
    for (std::size_t i = 0; i < many.size(); ++i) ASSERT_EQ(list.position(Path(many[i])), i);
}

TEST(ImportItemList, AChangeNeverReachesACopyOrItsVectorForm) {
    ImportItemList owner = listOf({"/card/a.jpg", "/card/b.jpg", "/card/c.jpg"});
    const auto& ownerVector = owner.get();
    // A copy shares the owner's vector form, so both get() calls return the same address.
    const ImportItemList reader = owner;
    const auto& readerVector = reader.get();
    ASSERT_EQ(&readerVector, &ownerVector) << "one vector form per list";

    // `old` is kept alive until the reset below; while the reader shares the body, the change must
    // not show through the reader or its vector.
    auto old = owner.modify(1, [](ImportMediaItem& item) { item.rating = 5; });
    EXPECT_NE(old, nullptr) << "a shared list is changed in a new body";
    EXPECT_FALSE(owner.hasVectorForm()) << "the new body makes its vector form when it is read, not by copying";
    EXPECT_EQ(reader[1].rating, 0);
    EXPECT_EQ(readerVector[1].rating, 0);
    EXPECT_EQ(owner[1].rating, 5);
    EXPECT_EQ(owner.get()[1].rating, 5) << "the new body's vector form carries the change";
    EXPECT_EQ(owner.position(Path("/card/b.jpg")), 1U);
    // Only the changed entry is new; entry 0 keeps the same address in both bodies.
    EXPECT_EQ(&owner[0], &reader[0]) << "unchanged photos stay shared";

    // With `old` released, the next modify is expected to run in place: it returns null and the
    // vector form stays at the same address.
    old.reset();
    const auto* vectorBefore = &owner.get();
    EXPECT_EQ(owner.modify(2, [](ImportMediaItem& item) { item.isPicked = true; }), nullptr)
        << "an unshared list is changed in place";
    EXPECT_EQ(&owner.get(), vectorBefore);
    EXPECT_TRUE(owner.get()[2].isPicked);
    EXPECT_TRUE(owner[2].isPicked);
    EXPECT_FALSE(reader[2].isPicked);

    // A list made of another's entries shares its photos, not copies of them.
    const ImportItemList again(owner.entries());
    EXPECT_EQ(&again[2], &owner[2]);
    EXPECT_EQ(again.position(Path("/card/c.jpg")), 2U);
}

}  // namespace
}  // namespace import_item_list_test
}  // namespace kelvora
