// Compiled with one OUTSIDE_WRITE_* case defined, each a write to a slice's
// fields from outside the slice's folder; every case must fail to compile
// (CMakeLists.txt: the outside_state_write_* tests). With no case defined
// the file compiles: the slices' reads and verbs stay open to everyone.
#include <optional>
#include <string>

#include "workspace/bursts/bursts_slice.h"
#include "workspace/copy/legacy_state.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/probe/ui_scroll_probe.h"

namespace kelvora {

void writeFromOutside(BurstsSlice& bursts, CullingSlice& culling, WorkspaceSliceState<CullingField>& table,
                      WorkspaceLegacyState& legacy, UIScrollProbe& probe) {
    // Reads and named verbs are open.
    (void)bursts.state().filter;
    bursts.setFilter(ImportFilter::all);
    culling.setEyeSheetMode(true);
    legacy.clearCopySummary();
    (void)table.state();
    (void)probe;
#if defined(OUTSIDE_WRITE_SET)
    bursts.set<BurstsField::filter>(ImportFilter::keepers);
#elif defined(OUTSIDE_WRITE_UPDATE)
    culling.update<CullingField::compareLeftID>([](std::optional<ImportPhotoID>& id) { id.reset(); });
#elif defined(OUTSIDE_WRITE_MUTATE)
    probe.mutate<ProbeField::uiScrollProbe>([](auto&) {});
#elif defined(OUTSIDE_WRITE_BARE_TABLE)
    table.set<CullingField::eyeSheetMode>(true);
#elif defined(OUTSIDE_WRITE_LEGACY)
    legacy.set<WorkspaceField::importStatus>(std::string("copied"));
#elif defined(OUTSIDE_WRITE_WRITER)
    writesTo(bursts).set<BurstsField::filter>(ImportFilter::keepers);
#endif
}

}  // namespace kelvora
