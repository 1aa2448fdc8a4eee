#pragma once
// HeldMoves: keys held down, or typed faster than the work behind them.
// Every key moves the position at once (no key is lost), but the work a
// move can leave for later (the new burst's previews and warm-up, the
// analysis note, the opened burst's analysis, the detached window's burst
// inspector) waits until the keys pause: it is kept by kind, the newest
// replacing the kept one of its kind, so no queue of stale turns builds
// up, and once no move came for `pause` the kept work runs, kinds in the
// order they were first kept. A single key is a series of one: its work
// runs `pause` after it, in a turn of its own, after the key's own turn
// has drawn the new position. An analysis run is thus paused and
// restarted once per series, not once per key.
//
// Owned by the review position. Main thread only; the wait is a Scheduler
// task (the injected clock and scheduler in tests). Work still kept when
// the owner goes is dropped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "workspace/import_view_values.h"

namespace kelvora {

class Scheduler;

class HeldMoves {
public:
    // Longer than the gap between a held key's repeats (25 to 33 a second
    // on common desktops), short enough that the previews follow the last
    // key without a visible wait.
    static constexpr std::chrono::nanoseconds pause{150'000'000};

    enum class Work { analysisNote, previews, secondaryInspector, analysis };

    explicit HeldMoves(Scheduler& scheduler);
    ~HeldMoves();
    HeldMoves(const HeldMoves&) = delete;
    HeldMoves& operator=(const HeldMoves&) = delete;

    // One move by key, from its start to its end: while it lives, work
    // handed to `runWhenSettled` is kept until the keys pause.
    class Move {
    public:
        explicit Move(HeldMoves& owner);
        ~Move();
        Move(const Move&) = delete;
        Move& operator=(const Move&) = delete;

    private:
        HeldMoves& owner_;
        bool outer_ = true;
    };

    // Runs `work` now, unless a move by key is under way: then it is kept
    // (replacing the kept work of its kind) until the keys pause.
    void runWhenSettled(Work kind, std::function<void()> work);
    // Whether a move by key is under way.
    bool isDeferring() const { return deferring_; }
    // Whether kept work waits for the pause.
    bool hasKeptWork() const { return !kept_.empty(); }
    // Runs the kept work now (the wait is dropped).
    void settleNow();

private:
    friend class Move;
    void scheduleSettle(std::chrono::nanoseconds delay);
    void settleIfPaused();

    Scheduler& scheduler_;
    std::optional<std::uint64_t> lastMoveAt_;
    bool deferring_ = false;
    std::vector<std::pair<Work, std::function<void()>>> kept_;
    std::optional<ImportViewTaskHandle> wait_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvora
