/*
 * Builds each command-line mode's usage text by joining its stored lines with single line breaks.
 * Every line is rewritten through an ordered substitution table, so the stored wording stays as
 * written and only the table adapts it to this platform.
 */
#include "cli/command_line_usage.h"

namespace kelvora::DoviSelvaneCommandLine {

const std::vector<std::pair<std::string_view, std::string_view>>& platformSubstitutions() {
    // Order matters: the full executable path comes before its own folder prefix. The other way
    // round, the prefix rule would rewrite the start of the executable path and the longer entry
    // would never match.
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"/Applications/Kelvora.app/Contents/MacOS/Kelvora", "/opt/kelvora/bin/kelvora"},
        {"/Applications/Kelvora.app", "/opt/kelvora"},
        {"  Kelvora --", "  kelvora --"},
        {"mounted folders under /Volumes, excluding Macintosh HD", "mounted folders under /media/USER, /run/media/USER and /mnt"},
        {"Lightroom-compatible", "photo-editor-compatible"},
    };
    return table;
}

namespace {

std::string substituted(std::string_view line) {
    std::string text(line);
    for (const auto& [original, replacement] : platformSubstitutions()) {
        // Resuming the search after the inserted text keeps a replacement from being matched
        // again.
        for (auto at = text.find(original); at != std::string::npos; at = text.find(original, at + replacement.size()))
            text.replace(at, original.size(), replacement);
    }
    return text;
}

std::string joined(std::string_view key) {
    for (const auto& [mode, lines] : originalUsageTexts()) {
        if (mode != key) continue;
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) text += '\n';
            text += substituted(lines[i]);
        }
        return text;
    }
    return {};
}

}  // namespace

std::string usageText(std::string_view modeSwitch) { return modeSwitch == "__general__" ? std::string() : joined(modeSwitch); }

std::string generalUsageText() { return joined("__general__"); }

}  // namespace kelvora::DoviSelvaneCommandLine
