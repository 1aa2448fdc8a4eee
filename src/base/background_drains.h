#pragma once
// Work that must finish when the process stops its background work (the
// file log's queued lines): `stopBackgroundWork` calls every registered drain
// first, before the scheduler and any pool close, in registration order,
// within one bound of `backgroundDrainBound` in all, so a stuck disk never
// holds the process open.

#include <chrono>
#include <functional>

namespace kelvora {

inline constexpr std::chrono::milliseconds backgroundDrainBound{2000};

// `drain` is called with the time it may take at most and must not block
// longer. Any thread; registered drains live for the whole process.
void drainAtStop(std::function<void(std::chrono::milliseconds)> drain);

}  // namespace kelvora
