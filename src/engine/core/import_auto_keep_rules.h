#pragma once
// The keeper rules of one burst and their keyed JSON form. The settings record
// stores one per burst id. Plain values; any thread.

#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"
#include "engine/core/enum_strings.h"

namespace kelvora {

// `automatic` (stored as "auto", a C++ keyword): suggest the clear winners by a
// fixed score window; `manual`: by a keeper percentage or a minimum score,
// within minimum and maximum counts.
enum class ImportAutoKeepMode { automatic, manual };

template <> struct EnumStrings<ImportAutoKeepMode> {
    using E = ImportAutoKeepMode;
    static constexpr std::string_view typeName = "ImportAutoKeepMode";
    static constexpr std::array<EnumCase<E>, 2> cases{{
        {E::automatic, "auto"},
        {E::manual, "manual"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

enum class ImportAutoKeepNotKeptAction { leaveUndecided, reject };

template <> struct EnumStrings<ImportAutoKeepNotKeptAction> {
    using E = ImportAutoKeepNotKeptAction;
    static constexpr std::string_view typeName = "ImportAutoKeepNotKeptAction";
    static constexpr std::array<EnumCase<E>, 2> cases{{
        {E::leaveUndecided, "leaveUndecided"},
        {E::reject, "reject"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

struct ImportAutoKeepRules {
    ImportAutoKeepMode mode = ImportAutoKeepMode::automatic;
    std::int64_t minimumAIScore = 80;
    std::optional<std::int64_t> manualKeeperPercent;
    std::int64_t minimumKeepersPerBurst = 1;
    std::int64_t maximumKeepersPerBurst = 5;
    ImportAutoKeepNotKeptAction notKeptAction = ImportAutoKeepNotKeptAction::leaveUndecided;

    friend bool operator==(const ImportAutoKeepRules&, const ImportAutoKeepRules&) = default;

    // Every field under its name in field order ("mode", "minimumAIScore",
    // "manualKeeperPercent" only when present, "minimumKeepersPerBurst",
    // "maximumKeepersPerBurst", "notKeptAction"); enumerations as strings.
    nlohmann::ordered_json toOrderedJson() const;
    nlohmann::json toJson() const;

    // Tolerant read: a missing (or null) key takes its default; numbers are
    // clamped (minimumAIScore 0...100, manualKeeperPercent 1...100,
    // minimumKeepersPerBurst 0...20, maximumKeepersPerBurst 1...500); the
    // not-kept action always reads as `leaveUndecided`, whatever is stored.
    // Fails when the value is not an object, when `mode` names no case, or when
    // a number has the wrong JSON type (not an integer).
    static json::JsonResult<ImportAutoKeepRules> fromJson(const nlohmann::json& value);
};

}  // namespace kelvora
