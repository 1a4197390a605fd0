#pragma once
// DVAViewHierarchyTraverser: walks a view tree without holding the main
// thread for the whole tree. The walk collects the views depth first in one
// pass over the subview lists (the root first, then below each view from its
// front-most subview to its back-most), then visits each view in its own
// short main-queue turn, reached through a low-priority serial queue, and
// calls the completion after the last visit. A view gone by the time of its
// visit is skipped; views added after the collecting pass wait for the next
// walk. One walk at a time: a walk asked for while one is under way is
// refused (completion with false). Walks are numbered from 1.
//
// Threads: traverse is called on the main thread (platform::assertIsMainThread),
// where every visit and the completion run too; the serial queue
// "com.dovade.zizad.view-hierarchy" only spaces and orders them.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Object.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <functional>
#include <memory>

inline constexpr const char* kDVAViewHierarchyQueueLabel = "com.dovade.zizad.view-hierarchy";

class DVAViewHierarchyTraverser : public platform::Object {
public:
    using TraversalBlock = std::function<void(const platform::ViewPtr& view, std::int32_t sequenceNumber)>;
    using CompletionBlock = std::function<void(bool finished)>;

    static std::shared_ptr<DVAViewHierarchyTraverser> create();

    // Without a root, a traversal block or a completion block, or while a
    // walk is under way, the completion (when given) hears false on a later
    // main-queue turn and nothing else happens.
    void traverseViewTraversalBlockCompletionBlock(const platform::ViewPtr& root, TraversalBlock traversalBlock,
                                                   CompletionBlock completionBlock);

    // Main thread.
    bool traversing() const { return traversing_; }
    void setTraversing(bool traversing) { traversing_ = traversing; }
    std::int32_t sequenceNumber() const { return sequenceNumber_; }

    std::string className() const override { return "DVAViewHierarchyTraverser"; }

private:
    DVAViewHierarchyTraverser();

    bool traversing_ = false;
    std::int32_t sequenceNumber_ = 0;
    std::shared_ptr<platform::DispatchQueue> SDKLowPrioritySerialQueue_;
};
