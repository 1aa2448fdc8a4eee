#pragma once
// The usage texts of the command-line modes. Each is kept in its original
// wording and adapted to this platform by one substitution table (the
// executable's name and install path, the mount folders, the photo editor).
// Texts carry no final line break; writers add exactly one.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvora::DoviSelvaneCommandLine {

// The mode's usage text, substituted; empty for an unknown mode.
std::string usageText(std::string_view modeSwitch);
// "Usage:" and one line per mode, substituted.
std::string generalUsageText();

// (original, replacement), applied in order.
const std::vector<std::pair<std::string_view, std::string_view>>& platformSubstitutions();

// By mode switch; "__general__" holds the general usage list.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& originalUsageTexts();

}  // namespace kelvora::DoviSelvaneCommandLine
