/*
 * Keeps one stop token per thread. A scope swaps its token in with std::exchange, and its
 * destructor puts the saved token back, so nested scopes unwind in reverse order.
 */
#include "base/cancellation.h"

#include <utility>

namespace kelvora {

namespace {
thread_local std::stop_token currentToken;
}

bool currentTaskIsCancelled() { return currentToken.stop_requested(); }

std::stop_token currentTaskStopToken() { return currentToken; }

TaskCancellationScope::TaskCancellationScope(std::stop_token token)
    : previous_(std::exchange(currentToken, std::move(token))) {}

TaskCancellationScope::~TaskCancellationScope() { currentToken = std::move(previous_); }

}  // namespace kelvora
