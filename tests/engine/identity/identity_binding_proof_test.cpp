// Binding proofs (lifetime, use budget, binding to the file) and the status
// of stable photo ids as the collision guards and tombstones decide it.

#include <sys/resource.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "identity_resolver_fixture.h"

namespace kelvora {
namespace identity_binding_proof_test {
namespace {

using namespace std::chrono_literals;
using enum ImportPhotoIdentityStatus;
using test::makeJpeg;
using test::readFile;
using test::writeFile;
namespace fs = std::filesystem;

class BindingProofTest : public test::IdentityResolverTest {
protected:
    void SetUp() override {
        path_ = writePhoto("p.jpg", makeJpeg(80, 60, 21));
        request_ = {path_, "legacy-7", std::nullopt};
        resolver_ = makeResolver();
        resolution_ = resolver_->resolveResolution(request_);
        ASSERT_EQ(resolution_.status, verified);
        id_ = resolution_.identity->stablePhotoID;
        asset_ = resolution_.identity->assetSHA256;
    }

    ImportPhotoIdentityStatus validate(const ImportPhotoIdentityBindingProof& proof) {
        return resolver_->validateBindingProof(proof, request_, id_, asset_);
    }

    fs::path guardFile() const {
        auto location = resolver_->collisionGuardLocation(id_);
        return location.folder / location.fileName;
    }
    fs::path tombstoneFile() const {
        auto location = resolver_->collisionGuardFailureLocation(id_);
        return location.folder / location.fileName;
    }

    fs::path path_;
    ImportPhotoIdentityRequest request_;
    std::shared_ptr<ImportPhotoIdentityResolver> resolver_;
    ImportPhotoIdentityResolution resolution_;
    std::string id_;
    std::string asset_;
};

TEST_F(BindingProofTest, AProofValidatesEightTimesThenIsSpent) {
    auto proof = *resolution_.bindingProof;
    auto digestsBefore = resolver_->counters().nativeIdentityDigestOperations;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(validate(proof), verified);
        clock_.advance(1s);
    }
    // Only the first validation re-verifies the file, and the resolution's
    // observation of it still stands (the file is unchanged): no hash.
    EXPECT_EQ(resolver_->counters().nativeIdentityDigestOperations, digestsBefore);
    EXPECT_EQ(proof.lease->snapshot().remainingValidationBudget, 0);
    EXPECT_EQ(validate(proof), unknown);
    EXPECT_TRUE(proof.lease->snapshot().invalidated);
    EXPECT_EQ(validate(proof), unknown);
}

TEST_F(BindingProofTest, AProofExpiresSixtySecondsAfterIssueAndAfterFinalisation) {
    auto late = *resolution_.bindingProof;
    clock_.advance(61s);
    EXPECT_EQ(validate(late), unknown);
    EXPECT_TRUE(late.lease->snapshot().invalidated);

    // A finalised proof still ends 60 s after issue: every validation checks
    // the time since issue before the time since finalisation.
    auto proof = resolver_->bindingProof(request_, id_, asset_);
    ASSERT_TRUE(proof);
    clock_.advance(10s);
    EXPECT_EQ(validate(*proof), verified);  // finalised 10 s after issue
    clock_.advance(50s);
    EXPECT_EQ(validate(*proof), verified);  // exactly 60 s after issue
    clock_.advance(1s);
    EXPECT_EQ(validate(*proof), unknown);
    EXPECT_TRUE(proof->lease->snapshot().invalidated);
}

TEST_F(BindingProofTest, AContentChangeOrAForeignIssuerFailsWithoutTouchingTheLease) {
    auto proof = *resolution_.bindingProof;
    auto other = makeResolver();
    EXPECT_EQ(other->validateBindingProof(proof, request_, id_, asset_), unknown);
    EXPECT_FALSE(proof.lease->snapshot().invalidated);

    writeFile(path_, makeJpeg(80, 60, 22));
    EXPECT_EQ(validate(proof), unknown);
    auto lease = proof.lease->snapshot();
    EXPECT_FALSE(lease.invalidated);
    EXPECT_FALSE(lease.finalizedAtUptimeNanoseconds);
    EXPECT_EQ(resolver_->verifyCurrentAssetBinding(request_, id_, asset_), unknown);
    // Issuing reads no content, but the first validation of the new proof
    // hashes the file and finds other bytes.
    auto reissued = resolver_->bindingProof(request_, id_, asset_);
    ASSERT_TRUE(reissued);
    EXPECT_EQ(validate(*reissued), unknown);
    EXPECT_TRUE(reissued->lease->snapshot().invalidated);
}

TEST_F(BindingProofTest, AFileObservedMomentsAgoIsNotReadAgainWhileItStaysTheObservedFile) {
    // The resolution read and hashed the file: a re-verification within a
    // minute takes that digest, and the analysis takes those bytes.
    const auto digests = [&] { return resolver_->counters().nativeIdentityDigestOperations; };
    const auto start = digests();
    EXPECT_EQ(resolver_->verifyCurrentAssetBinding(request_, id_, asset_), verified);
    EXPECT_EQ(digests(), start);
    auto observed = resolver_->observedSource(request_);
    ASSERT_TRUE(observed && observed->immutableBytes());
    const auto held = observed->immutableBytes()->bytes();
    EXPECT_EQ(std::string(held.begin(), held.end()), readFile(path_));

    // Written again (the same bytes, a new status): read and hashed afresh.
    writeFile(path_, readFile(path_));
    EXPECT_EQ(resolver_->observedSource(request_), nullptr);
    EXPECT_EQ(resolver_->verifyCurrentAssetBinding(request_, id_, asset_), verified);
    EXPECT_EQ(digests(), start + 1);
    EXPECT_NE(resolver_->observedSource(request_), nullptr);
    // A minute later the file is read again, changed or not.
    clock_.advance(61s);
    EXPECT_EQ(resolver_->observedSource(request_), nullptr);
    EXPECT_EQ(resolver_->verifyCurrentAssetBinding(request_, id_, asset_), verified);
    EXPECT_EQ(digests(), start + 2);
    // Another revision key of the same file is another request.
    const ImportPhotoIdentityRequest other{path_, "legacy-8", std::nullopt};
    EXPECT_EQ(resolver_->observedSource(other), nullptr);
}

TEST_F(BindingProofTest, ConcurrentValidationsOfOneProofFinaliseOnceAndEachSpendOneUse) {
    auto proof = *resolution_.bindingProof;
    std::vector<ImportPhotoIdentityStatus> results(4);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { results[i] = validate(proof); });
    }
    for (auto s : results) EXPECT_EQ(s, verified);
    EXPECT_EQ(proof.lease->snapshot().remainingValidationBudget, 4);
}

TEST_F(BindingProofTest, IssuingNeedsAVerifiedIdAndAnAcceptableKey) {
    EXPECT_TRUE(resolver_->bindingProof(request_, id_, asset_));
    EXPECT_FALSE(resolver_->bindingProof({path_, "cache-revision-unverified:1:x", std::nullopt}, id_, asset_));
    EXPECT_FALSE(resolver_->bindingProof(request_, id_, std::string(64, '0')));
    EXPECT_FALSE(resolver_->bindingProof(request_, std::nullopt, asset_));
    // A proof for another claimed asset is refused by validation as well.
    EXPECT_EQ(resolver_->validateBindingProof(*resolution_.bindingProof, request_, id_, std::string(64, '0')), unknown);
}

TEST_F(BindingProofTest, StatusQueriesRefuseMalformedInput) {
    std::string upper = asset_;
    upper[0] = 'A';
    struct Case {
        std::optional<std::string> id;
        std::optional<std::string> asset;
    } cases[] = {
        {std::nullopt, asset_},
        {"qv-photo-v2:" + std::string(64, 'a') + ":" + std::string(64, 'b'), asset_},
        {id_ + ":", asset_},
        {id_, upper},
        {id_, asset_.substr(1)},
        {id_, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.value_or("<none>") + " / " + c.asset.value_or("<none>"));
        EXPECT_EQ(resolver_->status(c.id, c.asset), unknown);
        EXPECT_EQ(resolver_->readOnlyStatus(c.id, c.asset), unknown);
    }
    EXPECT_EQ(resolver_->status(std::optional<std::string>()), unknown);
    EXPECT_EQ(resolver_->status(id_, std::string(64, 'e')), unknown);  // an asset the guard never saw
    EXPECT_EQ(resolver_->status(id_, asset_), verified);
}

TEST_F(BindingProofTest, ATransientGuardReadFailureIsUnknownAndLeavesNoMark) {
    // Lowers the descriptor limit right after the guard folder was opened, so
    // the guard file exists but cannot be opened: descriptor exhaustion.
    std::atomic<bool> armed{false};
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    auto config = configuration();
    config.storage.ioPreparationHook = [&] {
        if (armed.exchange(false)) {
            struct rlimit low = saved;
            low.rlim_cur = 3;
            ::setrlimit(RLIMIT_NOFILE, &low);
        }
    };
    auto resolver = ImportPhotoIdentityResolver::create(config);
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly);
        armed = true;
        auto s = readOnly ? resolver->readOnlyStatus(id_, asset_) : resolver->status(id_, asset_);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_FALSE(armed.load());
        EXPECT_EQ(s, unknown);
    }
    EXPECT_FALSE(fs::exists(tombstoneFile()));
    EXPECT_EQ(resolver->status(id_, asset_), verified);
}

TEST_F(BindingProofTest, AnUndecodableGuardIsAmbiguousAndOnlyTheRecordingQueryLeavesATombstone) {
    std::string good = readFile(guardFile());
    writeFile(guardFile(), "{not json");

    EXPECT_EQ(resolver_->readOnlyStatus(id_, asset_), ambiguous);
    EXPECT_FALSE(fs::exists(tombstoneFile()));

    EXPECT_EQ(resolver_->status(id_, asset_), ambiguous);
    EXPECT_TRUE(fs::exists(tombstoneFile()));
    EXPECT_EQ(readFile(tombstoneFile()), id_);

    // Repairing the guard does not lift the mark, in this process or the next.
    writeFile(guardFile(), good);
    EXPECT_EQ(resolver_->readOnlyStatus(id_, asset_), ambiguous);
    auto restarted = makeResolver();
    EXPECT_EQ(restarted->readOnlyStatus(id_, asset_), ambiguous);
    EXPECT_EQ(restarted->resolveResolution(request_).status, ambiguous);
}

TEST_F(BindingProofTest, GuardFlagsAndSchemaVersionsDecideTheStatus) {
    auto original = nlohmann::json::parse(readFile(guardFile()));
    struct Case {
        int schema;
        bool ambiguousFlag;
        ImportPhotoIdentityStatus expected;
    } cases[] = {
        {7, false, verified}, {7, true, ambiguous}, {5, true, unknown}, {4, false, unknown}, {8, false, ambiguous},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema);
        auto record = original;
        record["schemaVersion"] = c.schema;
        record["ambiguous"] = c.ambiguousFlag;
        writeFile(guardFile(), record.dump());
        EXPECT_EQ(resolver_->readOnlyStatus(id_, asset_), c.expected);
    }
}

}  // namespace
}  // namespace identity_binding_proof_test
}  // namespace kelvora
