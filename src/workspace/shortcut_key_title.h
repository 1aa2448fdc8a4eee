#pragma once
// How a configured one-key shortcut is shown in help texts, the coach and
// status lines: the stored value trimmed of white space and line breaks and
// lower-cased when that is one of the allowed shortcut keys, otherwise the
// stored text unchanged; then upper-cased with the full Unicode case rules,
// so a stored text outside ASCII reads the same wherever it is shown
// ("e" → "E", " k k " → " K K ", "é" → "É"). Pure; any thread.

#include <string>

namespace kelvora {

std::string importShortcutKeyTitle(const std::string& stored);

}  // namespace kelvora
