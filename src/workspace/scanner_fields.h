#pragma once
// The scanner's observable fields as the workspace names them: each has a
// live revision (ScannerView::revision) and a change key of the workspace's
// flush. Kept apart from scanner_view.h so that the change keys, and the
// widgets that read them, need nothing of the scanner itself.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace kelvora {

enum class ScannerField : std::uint8_t {
    items,
    selectedID,
    isScanning,
    status,
    previewProgress,
    scanProgress,
    aiAnalyses,
    aiProgress,
    photosNotYetMatchedCount,
};
inline constexpr std::size_t scannerFieldCount = 9;
std::string_view scannerFieldName(ScannerField field);

// A set of scanner fields.
class ScannerFieldSet {
public:
    ScannerFieldSet() = default;
    ScannerFieldSet(std::initializer_list<ScannerField> fields) {
        for (auto field : fields) insert(field);
    }
    void insert(ScannerField field) { bits_.set(static_cast<std::size_t>(field)); }
    bool contains(ScannerField field) const { return bits_.test(static_cast<std::size_t>(field)); }
    bool empty() const { return bits_.none(); }
    ScannerFieldSet& operator|=(const ScannerFieldSet& other) {
        bits_ |= other.bits_;
        return *this;
    }
    bool operator==(const ScannerFieldSet&) const = default;

private:
    std::bitset<scannerFieldCount> bits_;
};

}  // namespace kelvora
