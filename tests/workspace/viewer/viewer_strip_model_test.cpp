// The Moment strip's rows over a viewer session and the fake scanner: the
// cell values of each photo, clicks on cells, and the header texts.

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "workspace/viewer/viewer_session_fixture.h"
#include "workspace/viewer/viewer_strip_model.h"

namespace kelvora::testing {
namespace viewer_strip_model_test {
namespace {

using namespace viewer_session_fixture;
using Role = ImportBurstFilmstripStackRole;

ImportBurstStack moment(std::vector<ImportMediaItem> items, std::size_t best, std::int64_t index = 0) {
    ImportBurstStack stack;
    stack.id = "moment";
    stack.index = index;
    stack.items = std::move(items);
    if (best < stack.items.size()) stack.representativeItem = stack.items[best];
    return stack;
}

class ViewerStripModelTest : public ViewerSessionFixture {
protected:
    ImportMediaItem a = photo("a.CR3"), b = photo("b.CR3"), c = photo("c.CR3");
};

TEST_F(ViewerStripModelTest, CellsMarkTheCoverTheLeftOutAndTheCurrentPhotoAndFollowTheScanner) {
    scanner.setItems({a, b, c});
    auto in = inputs(a, {a, b, c});
    in.stackContext = moment({a, b, c}, 1);
    in.stackLeftOutIDs = {c.id};
    auto session = std::make_unique<ViewerSession>(scanner, context, std::move(in), environment());
    session->appear();
    ViewerStripModel model;
    model.setSession(session.get());
    model.setLayout(ImportBurstFilmstripLayout::bottomStrip);
    ASSERT_EQ(model.rowCount(), 3);

    struct Expect {
        bool selected;
        bool leftOut;
        Role role;
    };
    const auto check = [&](std::initializer_list<Expect> rows) {
        int row = 0;
        for (const Expect& e : rows) {
            SCOPED_TRACE(row);
            const auto& cell = model.cell(row++);
            EXPECT_EQ(cell.isSelected, e.selected);
            EXPECT_EQ(cell.isLeftOut, e.leftOut);
            EXPECT_EQ(cell.stackRole, e.role);
            EXPECT_EQ(cell.layout, ImportBurstFilmstripLayout::bottomStrip);
        }
    };
    check({{true, false, Role::member}, {false, false, Role::cover}, {false, true, Role::member}});

    // The cover stays on the representative whichever photo is current;
    // only the old and the new current row are reported.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    session->move(2);
    model.refresh();
    check({{false, false, Role::member}, {false, false, Role::cover}, {true, true, Role::member}});
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed[1][0].value<QModelIndex>().row(), 2);

    // A new mark, analysis and preview status of a photo reach its cell.
    scanner.setRating(4, b.id);
    auto analysis = std::make_shared<ImportAIAnalysis>();
    analysis->status = ImportAIAnalysisStatus::complete;
    scanner.setAIAnalysis(b.id, analysis);
    scanner.rawPreviewStatuses[b.id.native()] = ImportRawPreviewStatus::failed;
    changed.clear();
    model.refresh();
    EXPECT_EQ(model.cell(1).item.rating, 4);
    ASSERT_TRUE(model.cell(1).aiAnalysis);
    EXPECT_EQ(model.cell(1).aiAnalysis->status, ImportAIAnalysisStatus::complete);
    EXPECT_EQ(model.cell(1).previewStatus, ImportRawPreviewStatus::failed);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);

    // A photo the scanner lost is shown from the viewer's own copy.
    auto own = b;
    own.rating = 2;
    auto next = session->inputs();
    next.items = {a, own, c};
    session->setInputs(next);
    scanner.setItems({a, c});
    model.refresh();
    EXPECT_EQ(model.cell(1).item.rating, 2);
    EXPECT_EQ(model.cell(1).stackRole, Role::cover);
    EXPECT_EQ(model.data(model.index(1), ViewerStripModel::IdentifierRole).toString(),
              "dovi.import.viewer.stack-strip-photo.b-cr3");
}

TEST_F(ViewerStripModelTest, AClickMakesAnotherPhotoCurrentAndNeverTheCurrentOrAnUnlistedOne) {
    scanner.setItems({a, b, c});
    auto session = open(a, {a, b, c}, moment({a, b, c}, 0));
    ViewerStripModel model;
    model.setSession(session.get());
    session->focusMode().isEnabled = true;
    scanner.previewRequests.clear();

    // The current photo's cell: nothing changes, nothing is asked for.
    QSignalSpy changed(session.get(), &ViewerSession::changed);
    model.selectRow(0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(scanner.previewRequests.empty());
    EXPECT_EQ(session->focusMode().pendingItemID, std::nullopt);

    // A photo no longer in the list: nothing either.
    session->selectStackStripItem(photo("gone.CR3"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(scanner.previewRequests.empty());

    // Another cell: its preview at the user-initiated priority, the focus
    // mode handed over, and it is the current photo.
    model.selectRow(2);
    ASSERT_FALSE(scanner.previewRequests.empty());
    EXPECT_EQ(scanner.previewRequests.front(), std::make_pair(c.id, ImportTaskPriority::userInitiated));
    EXPECT_EQ(session->focusMode().pendingItemID, c.id);
    EXPECT_EQ(session->currentID(), c.id);
    EXPECT_EQ(session->currentIndex(), 2u);
    EXPECT_EQ(session->currentItem().id, c.id);
    model.refresh();
    EXPECT_EQ(model.currentRow(), 2);

    // The cell's own preview action asks at the same priority.
    scanner.previewRequests.clear();
    model.requestPreview(1);
    ASSERT_EQ(scanner.previewRequests.size(), 1u);
    EXPECT_EQ(scanner.previewRequests.front(), std::make_pair(b.id, ImportTaskPriority::userInitiated));
}

TEST_F(ViewerStripModelTest, HeaderTexts) {
    const auto tagged = photo("<b>x<br>&.CR3");
    const auto bare = photo("IMG 0042");
    const struct {
        const char* name;
        ImportBurstStack stack;
        std::string count, best, help;
    } cases[] = {
        {"seven photos, third Moment", moment({a, b, c, a, b, c, a}, 1, 2), "7 photos", "Best b",
         "Moment 3, 7 photos, a.CR3"},
        {"markup stays literal", moment({tagged, b}, 0), "2 photos", "Best <b>x<br>&",
         "Moment 1, 2 photos, <b>x<br>&.CR3-b.CR3"},
        {"no extension", moment({bare}, 0), "1 photos", "Best IMG 0042", "Moment 1, 1 photos, IMG 0042"},
        {"empty Moment", [] {
             auto empty = moment({}, 0);
             empty.representativeItem = photo("c.CR3");
             return empty;
         }(),
         "0 photos", "Best c", "Moment 1, 0 photos, "},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(ViewerStripModel::photoCountText(t.stack), t.count);
        EXPECT_EQ(ViewerStripModel::bestText(t.stack), t.best);
        EXPECT_EQ(ViewerStripModel::helpText(t.stack), t.help);
    }
    EXPECT_EQ(ViewerStripModel::cellIdentifier(photo("IMG 0042.CR3")), "dovi.import.viewer.stack-strip-photo.img-0042-cr3");
    EXPECT_EQ(ViewerStripModel::cellAccessibleLabel(photo("IMG 0042.CR3")), "Stack photo IMG 0042.CR3");
}

}  // namespace
}  // namespace viewer_strip_model_test
}  // namespace kelvora::testing
