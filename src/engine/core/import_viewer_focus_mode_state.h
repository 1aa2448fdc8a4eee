#pragma once
// The AI focus-zoom cycle of one photo view: which stage is shown on which
// photo, and which photo still waits for its focus zoom after a navigation.
// It only decides stages and photos; choosing boxes and zooming is the
// holder's. A plain value; each holder (the viewer, the compare view) keeps
// its own copy on the main thread.
//
// Invariants kept by the operations: with `isEnabled` false there is no
// stage, no focused photo, no pending photo and `targetIndex` is -1; the
// operations never leave both `sessionItemID` and `pendingItemID` set;
// `targetIndex` is -1 whenever `sessionItemID` is none.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/core/enum_strings.h"

namespace kelvora {

// `detail` is the eye, or the head where no eye is usable.
enum class ImportViewerFocusStage { subject, detail };

template <> struct EnumStrings<ImportViewerFocusStage> {
    using E = ImportViewerFocusStage;
    static constexpr std::string_view typeName = "ImportViewerFocusStage";
    static constexpr std::array<EnumCase<E>, 2> cases{{
        {E::subject, "subject"},
        {E::detail, "detail"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

struct ImportViewerFocusModeState {
    bool isEnabled = false;
    // The photo (its item id) on which a focus zoom is applied now.
    std::optional<std::filesystem::path> sessionItemID;
    // Index into that photo's review pairs of the focused detail; -1 for none.
    std::int64_t targetIndex = -1;
    std::optional<ImportViewerFocusStage> stage;
    // The photo that still waits for its focus zoom.
    std::optional<std::filesystem::path> pendingItemID;

    friend bool operator==(const ImportViewerFocusModeState&, const ImportViewerFocusModeState&) = default;

    // A focus zoom is applied to `itemID`: it is the focused photo and a stage is set.
    bool isFocused(const std::filesystem::path& itemID) const;

    // The next stage for `itemID`: forwards off, subject, detail, off;
    // backwards off, detail, subject, off. A photo other than the state's own
    // (focused or pending while enabled) starts again at the first stage of
    // its direction. A stage result turns the mode on and makes `itemID`
    // pending; none resets the state to its initial values.
    std::optional<ImportViewerFocusStage> advanceFocusCycle(const std::filesystem::path& itemID, bool reverse);

    // Hands a pending focus from the photo being left to the one being shown:
    // while enabled (or focused on `from`) `to` becomes pending; otherwise a
    // pending `from` moves to `to` and any other pending photo is dropped.
    // The focused photo and target index are cleared; `isEnabled` and
    // `stage` stay.
    void prepareNavigation(const std::filesystem::path& from, const std::filesystem::path& to);

private:
    bool isOwnPhoto(const std::filesystem::path& itemID) const;
    std::optional<ImportViewerFocusStage> reverseFocusCycle(const std::filesystem::path& itemID);
    std::optional<ImportViewerFocusStage> arm(const std::filesystem::path& itemID, ImportViewerFocusStage stage);
};

}  // namespace kelvora
