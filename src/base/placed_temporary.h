#pragma once
// Temporary files written beside the file they become, for writes that must
// never leave a half-written file under its final name.
//
// A named temporary is ".<final name>.kelvora-<UUID>.tmp" in the final file's
// folder. Its writer holds an open-file-description write lock on it for as
// long as its descriptor is open, so a later sweep can tell a temporary
// abandoned by a killed process (no lock) from one a live writer is still
// filling (locked), and removes only the first kind.
//
// Where the file system allows it, an unnamed temporary (O_TMPFILE) is used
// instead: it has no name until it is linked in, so a crash leaves nothing.
//
// Plain POSIX calls; any thread; blocking as the file system does.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace kelvora {

// ".<finalName>.kelvora-<new random UUID, upper case>.tmp".
std::string temporaryNameFor(std::string_view finalName);

// True for names of the form above (any final name, a well-formed UUID).
bool isTemporaryName(std::string_view name);

struct NamedTemporary {
    UniqueFd fd;       // open read-write, holding the write lock
    std::string name;  // in the folder it was created in
};

// Creates a new named temporary for `finalName` in `dirFd` (exclusively, not
// through a link) with `mode` and takes its lock. A sweep may remove a fresh
// temporary before its writer locks it; then a new one is made. Fails with the
// errno of the create.
std::expected<NamedTemporary, int> createNamedTemporary(int dirFd, std::string_view finalName, mode_t mode);

// An unnamed regular file in the folder behind `dirFd`, open read-write; the
// errno when the file system does not offer them (EOPNOTSUPP, EISDIR, EINVAL).
std::expected<UniqueFd, int> createUnnamedTemporary(int dirFd, mode_t mode);

// Gives an unnamed temporary the name `name` in `dirFd`; never replaces an
// existing entry (fails with EEXIST). 0 or the errno.
int linkUnnamedTemporary(int fd, int dirFd, const std::string& name);

// Removes the temporaries directly in `dirFd` that no open descriptor holds
// locked, looking at no more than `maximumEntries` entries (a folder that
// large is not a copy destination). Returns how many were removed.
std::size_t removeAbandonedTemporaries(int dirFd, std::size_t maximumEntries = 1'000'000);

}  // namespace kelvora
