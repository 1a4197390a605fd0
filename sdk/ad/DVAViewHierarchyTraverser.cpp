/*
 * Collects the views with a stack in one go, then posts one block per view to a private serial
 * queue, and each block hops back to the main queue for its visit. The completion is posted last
 * to the same queue, which places it after the visits. traversing_ spans the whole walk, so two
 * walks cannot mix.
 */
#include "sdk/ad/DVAViewHierarchyTraverser.h"

#include "platform/dispatch/ThreadAssertions.h"

#include <vector>

std::shared_ptr<DVAViewHierarchyTraverser> DVAViewHierarchyTraverser::create() {
    return std::shared_ptr<DVAViewHierarchyTraverser>(new DVAViewHierarchyTraverser());
}

DVAViewHierarchyTraverser::DVAViewHierarchyTraverser()
    : SDKLowPrioritySerialQueue_(platform::DispatchQueue::createSerial(kDVAViewHierarchyQueueLabel)) {
    SDKLowPrioritySerialQueue_->setTarget(platform::DispatchQueue::global(platform::DispatchQueue::Priority::Low));
}

void DVAViewHierarchyTraverser::traverseViewTraversalBlockCompletionBlock(const platform::ViewPtr& root,
                                                                         TraversalBlock traversalBlock,
                                                                         CompletionBlock completionBlock) {
    platform::assertIsMainThread();
    if (!root || !traversalBlock || !completionBlock || traversing_) {
        // Posted even though this is the main thread, so the caller does not hear the refusal
        // before the call returns.
        if (completionBlock) platform::DispatchQueue::main()->async([completionBlock] { completionBlock(false); });
        return;
    }
    traversing_ = true;
    const std::int32_t sequenceNumber = ++sequenceNumber_;

    // Every visit waits for its main-queue turn before the queue moves on, so
    // the visits run in the collected order, each in a turn of its own.
    auto visit = [this, traversalBlock, sequenceNumber](const platform::ViewPtr& view) {
        // A weak pointer keeps a waiting visit from holding a removed view alive.
        std::weak_ptr<platform::View> weakView = view;
        SDKLowPrioritySerialQueue_->async([weakView, traversalBlock, sequenceNumber] {
            platform::DispatchQueue::main()->sync([&] {
                if (auto view = weakView.lock()) traversalBlock(view, sequenceNumber);
            });
        });
    };
    std::vector<platform::ViewPtr> stack{root};
    while (!stack.empty()) {
        platform::ViewPtr view = std::move(stack.back());
        stack.pop_back();
        visit(view);
        // Views are taken from the back, so the last subview comes first: a root with A and B
        // gives root, B, B's subviews, then A.
        stack.insert(stack.end(), view->subviews().begin(), view->subviews().end());
    }

    std::weak_ptr<DVAViewHierarchyTraverser> weakSelf = std::static_pointer_cast<DVAViewHierarchyTraverser>(shared_from_this());
    SDKLowPrioritySerialQueue_->async([weakSelf, completionBlock] {
        platform::DispatchQueue::main()->async([weakSelf, completionBlock] {
            // The flag is cleared after this call, so a walk asked for inside the completion is
            // still refused.
            completionBlock(true);
            if (auto self = weakSelf.lock()) self->setTraversing(false);
        });
    });
}
