#include "engine/identity/import_photo_decoded_visual_handoff.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/runtime/source_witness.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace import_photo_decoded_visual_handoff_test {
namespace {

namespace fs = std::filesystem;
using Handoff = ImportPhotoDecodedVisualHandoff;

// An image whose byte cost is stride x height without owning that much memory
// (the hand-off never reads pixels). `owner` shows when the image is released.
Image fakeImage(std::size_t stride, int height, std::weak_ptr<const void>* owner = nullptr) {
    auto buffer = std::make_shared<std::array<std::uint8_t, 16>>();
    if (owner) *owner = buffer;
    return Image::wrap(buffer, buffer->data(), 1, height, stride, Image::Format::rgba8);
}

class HandoffTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name) {
        auto p = dir_ / name;
        if (!fs::exists(p)) test::writeFile(p, "photo " + name);
        return p;
    }

    test::ScopedTempDir dir_;
    ManualScheduler scheduler_;
    Handoff handoff_{scheduler_};
};

TEST_F(HandoffTest, CountBoundEvictsOldestFirst) {
    std::vector<Handoff::TokenRef> tokens;
    std::vector<std::weak_ptr<const void>> owners(9);
    for (int i = 0; i < 9; ++i) {
        tokens.push_back(handoff_.publish(fakeImage(4096, 10, &owners[i]), file(fmt::format("{}.jpg", i))));
        ASSERT_TRUE(tokens.back());
        EXPECT_EQ(tokens.back()->generation(), static_cast<std::uint64_t>(i + 1));
    }
    EXPECT_EQ(handoff_.storedCount(), 8u);
    EXPECT_EQ(handoff_.totalByteCost(), 8 * 4096 * 10);
    // The evicted image is released: its token does not keep it alive.
    EXPECT_TRUE(owners[0].expired());
    EXPECT_FALSE(tokens[0]->image().has_value());
    EXPECT_FALSE(handoff_.take(file("0.jpg")).has_value());
    EXPECT_FALSE(handoff_.take(*tokens[0], file("0.jpg")).has_value());
    EXPECT_TRUE(tokens[1]->image().has_value());
    EXPECT_TRUE(handoff_.take(file("1.jpg")).has_value());
    EXPECT_EQ(handoff_.storedCount(), 7u);
}

TEST_F(HandoffTest, ByteBudget) {
    // 150 MiB + 150 MiB fit; a third evicts the oldest until the total is within 384 MiB.
    const std::size_t mib150 = 150u << 20;
    auto a = handoff_.publish(fakeImage(mib150, 1), file("a.jpg"));
    auto b = handoff_.publish(fakeImage(mib150, 1), file("b.jpg"));
    EXPECT_EQ(handoff_.storedCount(), 2u);
    auto c = handoff_.publish(fakeImage(mib150, 1), file("c.jpg"));
    EXPECT_EQ(handoff_.storedCount(), 2u);
    EXPECT_EQ(handoff_.totalByteCost(), 2 * static_cast<std::int64_t>(mib150));
    EXPECT_FALSE(handoff_.take(file("a.jpg")).has_value());

    // Exactly the budget is stored, alone; one byte more is not stored at all.
    auto exact = handoff_.publish(fakeImage(Handoff::byteBudget, 1), file("exact.jpg"));
    EXPECT_EQ(handoff_.storedCount(), 1u);
    EXPECT_EQ(handoff_.totalByteCost(), Handoff::byteBudget);
    std::weak_ptr<const void> owner;
    auto tooBig = handoff_.publish(fakeImage(Handoff::byteBudget + 1, 1, &owner), file("big.jpg"));
    ASSERT_TRUE(tooBig);
    EXPECT_EQ(handoff_.storedCount(), 1u);
    EXPECT_TRUE(owner.expired());
    EXPECT_FALSE(handoff_.take(*tooBig, file("big.jpg")).has_value());
    EXPECT_FALSE(handoff_.take(file("big.jpg")).has_value());
    EXPECT_TRUE(handoff_.take(*exact, file("exact.jpg")).has_value());

    // An empty image gets a token and is not stored.
    auto empty = handoff_.publish(Image(), file("empty.jpg"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(handoff_.storedCount(), 0u);
    EXPECT_FALSE(handoff_.take(file("empty.jpg")).has_value());
}

TEST_F(HandoffTest, ExpiryAndRepublication) {
    std::weak_ptr<const void> firstOwner;
    auto first = handoff_.publish(fakeImage(64, 1, &firstOwner), file("a.jpg"));
    scheduler_.advance(std::chrono::seconds(10));
    auto second = handoff_.publish(fakeImage(64, 2), file("a.jpg"));
    EXPECT_EQ(handoff_.storedCount(), 1u);
    EXPECT_TRUE(firstOwner.expired());

    // The first publication's expiry, due now, leaves the newer one alone; an
    // older token neither yields nor removes it.
    scheduler_.advance(std::chrono::seconds(10));
    EXPECT_EQ(handoff_.storedCount(), 1u);
    EXPECT_FALSE(handoff_.take(*first, file("a.jpg")).has_value());
    EXPECT_EQ(handoff_.storedCount(), 1u);
    ASSERT_TRUE(second->image().has_value());

    // Twenty seconds after its own publication the second one is gone too.
    scheduler_.advance(std::chrono::seconds(9));
    EXPECT_EQ(handoff_.storedCount(), 1u);
    scheduler_.advance(std::chrono::seconds(1));
    EXPECT_EQ(handoff_.storedCount(), 0u);
    EXPECT_FALSE(second->image().has_value());
    EXPECT_FALSE(handoff_.take(*second, file("a.jpg")).has_value());
}

TEST_F(HandoffTest, TakesHandOverOnceWhileTheFileIsUnchanged) {
    auto a = file("a.jpg");
    handoff_.publish(fakeImage(64, 3), a);
    auto taken = handoff_.take(a);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->height(), 3);
    EXPECT_FALSE(handoff_.take(a).has_value());

    auto token = handoff_.publish(fakeImage(64, 4), a);
    EXPECT_FALSE(handoff_.take(*token, file("other.jpg")).has_value());  // another file: nothing removed
    EXPECT_EQ(handoff_.storedCount(), 1u);
    auto again = handoff_.take(*token, a);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->height(), 4);
    EXPECT_EQ(handoff_.storedCount(), 0u);
    EXPECT_FALSE(handoff_.take(*token, a).has_value());

    // Reached through a link: the same canonical path.
    fs::create_symlink(a, dir_ / "link.jpg");
    auto viaLink = handoff_.publish(fakeImage(64, 5), a);
    EXPECT_EQ(viaLink->canonicalSourcePath(), a.string());
    EXPECT_TRUE(handoff_.take(dir_ / "link.jpg").has_value());
}

TEST_F(HandoffTest, ChangedOrMissingFilesYieldNothing) {
    auto a = file("a.jpg");
    auto token = handoff_.publish(fakeImage(64, 1), a);
    // A status change (chmod) changes the revision witness.
    auto before = sourceRevisionWitness(a);
    for (mode_t mode = 0600; sourceRevisionWitness(a) == before; mode ^= 0040) ASSERT_EQ(::chmod(a.c_str(), mode), 0);
    EXPECT_FALSE(handoff_.take(*token, a).has_value());
    EXPECT_EQ(handoff_.storedCount(), 0u);

    handoff_.publish(fakeImage(64, 1), a);
    fs::remove(a);
    EXPECT_FALSE(handoff_.take(a).has_value());
    EXPECT_EQ(handoff_.storedCount(), 0u);

    // No witness for a missing file: nothing stored, no generation used.
    EXPECT_FALSE(handoff_.publish(fakeImage(64, 1), dir_ / "missing.jpg"));
    auto next = handoff_.publish(fakeImage(64, 1), file("b.jpg"));
    EXPECT_EQ(next->generation(), token->generation() + 2);

    // A given witness is used as is.
    auto given = handoff_.publish(fakeImage(64, 1), file("c.jpg"), std::string(64, '0'));
    EXPECT_EQ(given->revisionWitness(), std::string(64, '0'));
    EXPECT_FALSE(handoff_.take(file("c.jpg")).has_value());
}

}  // namespace
}  // namespace import_photo_decoded_visual_handoff_test
}  // namespace kelvora

namespace kelvora {
namespace import_photo_decoded_visual_handoff_test {
namespace {

// Publications, takes and expiries from several threads keep the bounds.
TEST(HandoffConcurrency, BoundsHoldUnderConcurrentUse) {
    test::ScopedTempDir dir;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(dir / fmt::format("{}.jpg", i));
        test::writeFile(files.back(), "x");
    }
    ManualScheduler scheduler;
    ImportPhotoDecodedVisualHandoff handoff(scheduler);
    std::atomic<bool> boundsHeld{true};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const auto& f = files[static_cast<std::size_t>((i * 5 + t) % 12)];
                auto token = handoff.publish(fakeImage(60u << 20, 1), f);
                if (i % 3 == 0 && token) handoff.take(*token, f);
                if (i % 4 == 1) handoff.take(f);
                if (t == 0 && i % 10 == 0) scheduler.advance(std::chrono::seconds(7));
                if (handoff.storedCount() > ImportPhotoDecodedVisualHandoff::capacity ||
                    handoff.totalByteCost() > ImportPhotoDecodedVisualHandoff::byteBudget)
                    boundsHeld = false;
            }
        });
    }
    threads.clear();
    EXPECT_TRUE(boundsHeld);
    scheduler.advance(std::chrono::seconds(20));
    EXPECT_EQ(handoff.storedCount(), 0u);
    EXPECT_EQ(handoff.totalByteCost(), 0);
}

}  // namespace
}  // namespace import_photo_decoded_visual_handoff_test
}  // namespace kelvora
