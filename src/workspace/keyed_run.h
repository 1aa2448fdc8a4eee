#pragma once
// KeyedRun: one asynchronous run per key, the way a view keeps a task keyed
// by a value. `restart` with the key of the running run does nothing; a new
// key (none included) asks the previous run to stop through its stop token
// and starts a new run for the new key. Runs check their token at their own
// checkpoints; KeyedRun never waits for them. Main thread only.

#include <optional>
#include <stop_token>
#include <utility>

namespace kelvora {

template <class Key> class KeyedRun {
public:
    KeyedRun() = default;
    ~KeyedRun() { cancel(); }
    KeyedRun(const KeyedRun&) = delete;
    KeyedRun& operator=(const KeyedRun&) = delete;

    // Starts `run(key, token)` unless a run for an equal key is the current
    // one. Returns true when a new run started.
    template <class Run> bool restart(const Key& key, Run&& run) {
        if (started_ && key_ == key) return false;
        cancel();
        started_ = true;
        key_ = key;
        stop_ = std::stop_source();
        std::forward<Run>(run)(key_, stop_.get_token());
        return true;
    }
    // Stops the current run and forgets its key (the next restart always starts).
    void cancel() {
        if (started_) stop_.request_stop();
        started_ = false;
    }
    bool isStarted() const { return started_; }
    const Key& key() const { return key_; }

private:
    bool started_ = false;
    Key key_{};
    std::stop_source stop_;
};

}  // namespace kelvora
