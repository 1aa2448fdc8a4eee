#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include "base/work_pools.h"
#include "engine/runtime/file_log.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelvora::test {

ScopedTempDir::ScopedTempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kelvora-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    // Canonical form, so tests that compare resolved paths see the same prefix.
    path_ = std::filesystem::canonical(templ);
}

ScopedTempDir::~ScopedTempDir() {
    std::error_code ec;
    // Restore write permission first, so tests that made read-only folders clean up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

// The log queue's thread reads the environment for each line it writes (to
// find the runtime folder), and setenv may move the table under it: lines an
// earlier step posted are written before a variable changes.
ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    BuildInfo::waitForPendingLogLines();
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    BuildInfo::waitForPendingLogLines();
    if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

namespace {

// Stops every pool and the timer thread once all tests have run, as `main`
// does at exit: work still running then (a log line being appended, a cache
// prune) must not outlive the static objects it reads.
class BackgroundWorkEnvironment final : public ::testing::Environment {
public:
    void TearDown() override { stopBackgroundWork(); }
};

[[maybe_unused]] ::testing::Environment* const backgroundWorkEnvironment =
    ::testing::AddGlobalTestEnvironment(new BackgroundWorkEnvironment);

}  // namespace

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace kelvora::test
