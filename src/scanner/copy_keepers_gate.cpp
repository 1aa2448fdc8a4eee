/*
 * Runs a start callback with the scanner's list at once, or later from a handler on the scanner's
 * matching-changed signal. The handler keeps its own connection in a shared slot so it can
 * disconnect itself. It drops the wait when the active scan id differs from the captured one, and
 * starts once matching stops.
 */
#include "scanner/copy_keepers_gate.h"

#include <QObject>
#include <QPointer>

#include "scanner/import_scanner.h"

namespace kelvora::CopyKeepersGate {

bool whenEarlierMarksMatched(ImportScanner& scanner, Start start, Dropped dropped) {
    if (!scanner.isMatchingEarlierMarks()) {
        start(scanner.itemsList());
        return true;
    }
    // The slot is filled only after connect returns, so the handler reaches its own connection
    // through it.
    auto connection = std::make_shared<QMetaObject::Connection>();
    QPointer<ImportScanner> self(&scanner);
    const Uuid scanID = scanner.activeScanID();
    *connection = QObject::connect(&scanner, &ImportScanner::isMatchingEarlierMarksChanged, &scanner,
                                   [self, scanID, connection, start = std::move(start), dropped = std::move(dropped)] {
                                       if (self.isNull()) return;
                                       // A newer scan replaced the list this wait was for.
                                       if (self->activeScanID() != scanID) {
                                           QObject::disconnect(*connection);
                                           if (dropped) dropped();
                                           return;
                                       }
                                       // Still matching: stay connected and wait for the next
                                       // change.
                                       if (self->isMatchingEarlierMarks()) return;
                                       QObject::disconnect(*connection);
                                       start(self->itemsList());
                                   });
    return false;
}

}  // namespace kelvora::CopyKeepersGate
