#pragma once
// The SDK's one rule for main-thread work: on the main thread the block runs
// before the call returns (callers rely on that); from any other thread it is
// queued asynchronously on the main queue.
#include <functional>

void DVARunOnMainThread(std::function<void()> block);
