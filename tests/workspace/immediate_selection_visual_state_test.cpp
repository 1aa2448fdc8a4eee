// The immediate selection highlight: one signal per real change of a
// scope's set, scopes independent, byte-exact photo identifiers.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/main_thread.h"
#include "workspace/position/immediate_selection_visual_state.h"

namespace kelvora::testing {
namespace immediate_selection_visual_state_test {
namespace {

using Scope = ImportImmediateSelectionScope;

// Each test gets a fresh state and a spy on its didChange signal, so every count starts at zero;
// members are built in declaration order, so mainQueue exists before the hook is given it, and the
// spy is built after the state it watches and destroyed before it.
class ImmediateSelectionVisualStateTest : public ::testing::Test {
protected:
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook{mainQueue};
    ImportImmediateSelectionVisualState state;
    QSignalSpy spy{&state, &ImportImmediateSelectionVisualState::didChange};
};

TEST_F(ImmediateSelectionVisualStateTest, SignalsOnlyRealChanges) {
    struct Case {
        const char* what;
        QSet<QString> ids;
        Scope scope;
        bool emits;
    };
    // All cases share the one state and run in order, so each result depends on the cases before
    // it: "the same set again" stays silent only because "a new set" has just published {"a", "b"}
    // for photo.
    const std::vector<Case> cases{
        {"empty set for a scope never published", {}, Scope::photo, false},
        {"a new set", {"a", "b"}, Scope::photo, true},
        {"the same set again", {"a", "b"}, Scope::photo, false},
        {"the same set in another order", {"b", "a"}, Scope::photo, false},
        {"the same strings in the other scope", {"a", "b"}, Scope::burst, true},
        {"a smaller set", {"b"}, Scope::photo, true},
        {"emptied", {}, Scope::photo, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing per case makes the count cover only this publication, not the signals of
        // earlier cases.
        spy.clear();
        state.publishIDs(c.ids, c.scope);
        ASSERT_EQ(spy.count(), c.emits ? 1 : 0);
        // The stored set is checked even when nothing is emitted: {"b", "a"} compares equal to
        // {"a", "b"} as a QSet, which is why that case is silent.
        EXPECT_EQ(state.selectedIDs(c.scope), c.ids);
        if (c.emits) {
            // The signal carries the scope as its raw string first and the new set second.
            EXPECT_EQ(spy.at(0).at(0).toString(), toRawValue(c.scope));
            EXPECT_EQ(spy.at(0).at(1).value<QSet<QString>>(), c.ids);
        }
    }
}

TEST_F(ImmediateSelectionVisualStateTest, ScopesAnswerIndependently) {
    EXPECT_FALSE(state.contains(std::nullopt, Scope::burst));
    EXPECT_FALSE(state.contains(std::nullopt, Scope::photo));
    // With nothing published, neither a missing identifier nor any string is contained in either
    // scope.
    EXPECT_FALSE(state.contains(QString("x"), Scope::photo)) << "nothing published yet";
    state.publishIDs({"burst-1"}, Scope::burst);
    EXPECT_TRUE(state.contains(QString("burst-1"), Scope::burst));
    EXPECT_FALSE(state.contains(QString("burst-1"), Scope::photo));
    state.publishIDs({"file:///p.jpg"}, Scope::photo);
    EXPECT_TRUE(state.contains(QString("burst-1"), Scope::burst)) << "a photo publication leaves bursts alone";
    EXPECT_FALSE(state.contains(std::nullopt, Scope::photo));
}

TEST_F(ImmediateSelectionVisualStateTest, RawValuesRoundTrip) {
    // Matching is exact and case-sensitive: "Photo" and the empty string name no scope.
    EXPECT_EQ(immediateSelectionScope(u"burst"), Scope::burst);
    EXPECT_EQ(immediateSelectionScope(u"photo"), Scope::photo);
    EXPECT_EQ(immediateSelectionScope(u"Photo"), std::nullopt);
    EXPECT_EQ(immediateSelectionScope(u""), std::nullopt);
}

TEST(ImportPhotoIdentifier, EncodesEveryByteOutsideTheUnreservedSet) {
    EXPECT_EQ(importPhotoIdentifier("/card/DCIM/A_1-2.~x.JPG"), "file:///card/DCIM/A_1-2.~x.JPG");
    // Space, "%", "#" and "?" become %20, %25, %23 and %3F.
    EXPECT_EQ(importPhotoIdentifier("/a b/100%#?.jpg"), "file:///a%20b/100%25%23%3F.jpg");
    EXPECT_EQ(importPhotoIdentifier("/\xC3\xA9.jpg"), "file:///%C3%A9.jpg");
    // A name that is not UTF-8 and its lossy UTF-8 twin (the byte replaced by U+FFFD).
    const auto raw = importPhotoIdentifier("/bird\xE9.jpg");
    // Each byte is encoded on its own, so the single raw byte gives %E9 and the three replacement
    // bytes give a different identifier.
    const auto lossy = importPhotoIdentifier("/bird\xEF\xBF\xBD.jpg");
    EXPECT_EQ(raw, "file:///bird%E9.jpg");
    EXPECT_NE(raw, lossy);
}

}  // namespace
}  // namespace immediate_selection_visual_state_test
}  // namespace kelvora::testing
