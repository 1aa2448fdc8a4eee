#pragma once
// XMP side files: the small text files next to photos that carry a rating, a
// pick mark and the time of writing. Handled as text, not parsed as XML: the
// few properties this system reads or writes are found with hand-written
// linear matchers (no regular-expression engine, so no backtracking on
// hostile input), and everything else in an existing file stays byte for
// byte.
//
// Side files are outside input: they are opened without following a link and
// without blocking, only regular files of at most 4 MiB are read, and anything
// else reads as empty. Writes go to a hidden temporary file in the same folder
// (created exclusively, locked while written, flushed) that is then moved into
// place. An existing side file is only ever updated: one that cannot be merged
// (not a plain file, unreadable, not UTF-8, over 64 MiB, or text holding no
// XMP at all) is left as it is and the write fails with `cannotUpdate`. Where
// a property cannot be placed on what the file has (a rating outside any
// rdf:Description, a start tag that never ends, an unquoted pick), the marks
// go into a new rdf:Description of their own (inside the packet, or a new
// packet after the text), and every other byte stays.
//
// Plain synchronous functions without shared state; any thread. Two writers of
// one side file are not coordinated: the last placement wins.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/date.h"

namespace kelvora {

// The application's private XMP namespace; fixed for good, since it is
// written into every side file.
inline constexpr std::string_view kKelvoraXMPNamespace = "https://kelvora.app/ns/1.0/";

struct XMPWriteResult {
    std::filesystem::path url;
    std::int64_t byteSize = 0;  // as the file system reports it after the write; 0 when unavailable

    bool operator==(const XMPWriteResult&) const = default;
};

struct XMPRatingMetadata {
    std::int64_t rating = 0;  // 0...5; 0 when absent, unreadable or negative
    bool isRejected = false;  // the rating read is negative
    bool isPicked = false;
    bool hasRating = false;  // a rating was found (attribute or element)

    bool operator==(const XMPRatingMetadata&) const = default;
};

struct XMPServiceError {
    enum class Case { fileSystem, noReadableFile, validationFailed, cannotUpdate };
    Case kind = Case::fileSystem;
    std::string detail;    // the file-system failure, for fileSystem; the reason, for cannotUpdate
    std::string fileName;  // the side file left unchanged, for cannotUpdate

    std::string description() const;
    bool operator==(const XMPServiceError&) const = default;
};

// A side-file update written to its hidden temporary file and validated
// there, not yet placed. Holds the temporary's lock; dropping it unplaced
// removes the temporary. Move-only.
class PreparedXMPWrite {
public:
    PreparedXMPWrite();
    PreparedXMPWrite(PreparedXMPWrite&&) noexcept;
    PreparedXMPWrite& operator=(PreparedXMPWrite&&) noexcept;
    ~PreparedXMPWrite();

    // The open temporary, for a caller that flushes it itself.
    int temporaryDescriptor() const;

    struct State;

private:
    explicit PreparedXMPWrite(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    friend std::expected<PreparedXMPWrite, XMPServiceError> prepareXMPWrite(std::int64_t, bool, bool, int,
                                                                           const std::string&,
                                                                           const std::filesystem::path&, Date);
    friend std::expected<XMPWriteResult, XMPServiceError> placeXMPWrite(PreparedXMPWrite&&);
};

// The two halves of `writeMetadataAtomically` for callers that flush many side
// files at once: prepare reads and merges the current file and writes and
// validates the temporary without flushing it; the caller flushes the
// temporaries to the device; place then moves the temporary over the side
// file and validates the placed file, again without flushing (the caller
// flushes the folder). Blocking; any thread.
std::expected<PreparedXMPWrite, XMPServiceError> prepareXMPWrite(std::int64_t rating, bool rejected, bool picked,
                                                                 const std::filesystem::path& xmpURL, Date now);
// The same for the side file `name` directly in the folder open at
// `folderFd` (duplicated, not taken over): no folder is made or opened by
// path, so the temporary, the move, both validations and the size read all
// stay in that folder even when its path now names another one. `xmpURL`
// only names the file in the result and in errors. A name that is empty,
// "." or "..", or holds a "/" fails as a file-system error.
std::expected<PreparedXMPWrite, XMPServiceError> prepareXMPWrite(std::int64_t rating, bool rejected, bool picked,
                                                                 int folderFd, const std::string& name,
                                                                 const std::filesystem::path& xmpURL, Date now);
std::expected<XMPWriteResult, XMPServiceError> placeXMPWrite(PreparedXMPWrite&& prepared);

namespace XMPService {

// Creates or updates the side file at `xmpURL` with the rating (-1 when
// rejected, else clamped to 0...5), the pick mark and `now` as metadata date,
// validates the temporary file before placing it and the placed file after.
// Creates the folder when missing. On failure before placement the previous
// file is untouched and no temporary file remains.
std::expected<XMPWriteResult, XMPServiceError> writeMetadataAtomically(std::int64_t rating, bool rejected,
                                                                       bool picked,
                                                                       const std::filesystem::path& xmpURL,
                                                                       Date now = Date::now());

// Never fails: a missing, unreadable, oversized, non-regular or non-UTF-8
// file reads as rating 0 with every flag false.
XMPRatingMetadata readMetadataFile(const std::filesystem::path& xmpURL);

// The text of a side file after an update, from its current text (empty when
// there is none). Exposed for tests; `date` is the metadata date text.
std::string metadataBody(std::int64_t rating, bool rejected, bool picked, std::string_view original,
                         std::string_view date);

// The marks the text holds (the reader's rules on a text already in memory).
XMPRatingMetadata metadataFromText(std::string_view text);

// The side file's bytes as the reader sees them: none unless a regular file
// of at most 4 MiB could be opened without following a link or blocking.
std::optional<std::string> readSideFileBytes(const std::filesystem::path& url);

}  // namespace XMPService

}  // namespace kelvora
