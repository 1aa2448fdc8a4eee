// Outside text shows literally in labels, tooltips, actions and message
// boxes, and performance lines reach their logging category.
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QMessageBox>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "engine/runtime/import_performance_diagnostics.h"
#include "support/ui_time_driver.h"
#include "ui/app/performance_log.h"
#include "ui/kit/plain_text.h"

namespace kelvora {
namespace plain_text_test {
namespace {

// The bold tags would be read as markup and the ampersand as a mnemonic marker, so any widget that
// interprets either shows something other than these exact characters.
const QString hostile = QStringLiteral("<b>x</b>&.jpg");

// What a rich-text tooltip shows, as plain text.
QString shownToolTipText(const QString& toolTip) {
    // Parses the tooltip as HTML, as a rich-text tooltip is rendered, and returns what a reader
    // would see; the escaping in plainToolTip is checked by this round trip.
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

TEST(PlainTextTest, HostileFileNameShowsLiterallyEverywhere) {
    PlainLabel label(hostile);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), hostile);

    ElidedLabel elided(hostile);
    elided.resize(elided.sizeHint());
    elided.show();
    EXPECT_EQ(elided.textFormat(), Qt::PlainText);
    EXPECT_EQ(elided.text(), hostile);
    // At 30 pixels the name cannot fit, so the label must elide: the text changes and gains the
    // ellipsis character U+2026.
    elided.resize(30, elided.height());
    EXPECT_NE(elided.text(), hostile);
    EXPECT_TRUE(elided.text().contains(QChar(0x2026)));
    EXPECT_EQ(shownToolTipText(elided.toolTip()), hostile) << "the full name is the tooltip while elided";

    EXPECT_EQ(shownToolTipText(plainToolTip(hostile)), hostile);
    EXPECT_EQ(shownToolTipText(plainToolTip(QStringLiteral("a\n<i>b</i>"))), QStringLiteral("a\n<i>b</i>"));
    EXPECT_TRUE(Qt::mightBeRichText(plainToolTip(hostile))) << "fixed rich text, never guessed";
    // An empty input stays empty, so no tooltip appears at all.
    EXPECT_EQ(plainToolTip(QString()), QString());

    QAction action(actionText(hostile));
    EXPECT_EQ(action.iconText(), hostile) << "no mnemonic eats the &";
    // Every ampersand is doubled: "&&" becomes "&&&&" and "&" becomes "&&", so mnemonic parsing
    // gives the original text back.
    EXPECT_EQ(actionText(QStringLiteral("A && B & C")), QStringLiteral("A &&&& B && C"));

    QMessageBox* box = plainMessageBox(QMessageBox::Warning, QStringLiteral("Copy"), hostile);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), hostile);
    // The box's own textFormat can be plain while its inner label renders rich text, so the label
    // found by this object name is checked too.
    auto* shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    delete box;
}

TEST(PlainTextTest, PerformanceLinesGoToTheirCategoryAsOneLine) {
    // Static because qInstallMessageHandler takes a plain function pointer, so the lambda below
    // cannot capture.
    static QStringList captured;
    captured.clear();
    auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtInfoMsg && QString::fromLatin1(context.category) == QStringLiteral("kelvora.ImportPerformance")) {
            captured.push_back(text);
        }
    });
    // Installed before logEvent, so the event reaches the handler above.
    installImportPerformanceSink();
    ImportPerformanceDiagnostics::logEvent("photo_selected", {{"file", "a b=c\nd"}, {"ms", 3}});
    // The handler and the sink are both reset before the checks, so an early ASSERT return cannot
    // leave later tests logging into captured.
    qInstallMessageHandler(previous);
    ImportPerformanceDiagnostics::setSink({});
    ASSERT_EQ(captured.size(), 1);
    // Values with a space, '=' or newline are quoted and the newline is escaped as \n; the integer
    // stays bare, so the event fits on one line.
    EXPECT_EQ(captured.front(), QStringLiteral("photo_selected file=\"a b=c\\nd\" ms=3"));
}

}  // namespace
}  // namespace plain_text_test
}  // namespace kelvora
