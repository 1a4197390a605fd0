/*
 * Keeps a bounded set of contents and hands out the fingerprint of the best-scored one. A map
 * finds contents by sequence number and a list holds the numbers in order of arrival; both change
 * together under one mutex. A caller that wants no repeated fingerprints calls deduplicate before
 * enqueueContent, since enqueueing checks only the number.
 */
#include "sdk/ad/DVAContentQueue.h"

#include <algorithm>

std::shared_ptr<DVAContentQueue> DVAContentQueue::createWithQueueSize(std::uint32_t size) {
    return std::shared_ptr<DVAContentQueue>(new DVAContentQueue(size));
}

void DVAContentQueue::enqueueContent(const DVAContentPtr& content) {
    if (!content || size_ == 0) return;
    platform::MutexLocker lock(mutex_);
    // Drops the oldest arrival. The size is not 0 here, so a full list has a front.
    if (sequenceNumbers_.size() >= size_) removeLocked(sequenceNumbers_.front());
    // A content enqueued again under the same number takes its place once.
    if (contents_.count(content->sequenceNumber())) removeLocked(content->sequenceNumber());
    contents_[content->sequenceNumber()] = content;
    sequenceNumbers_.push_back(content->sequenceNumber());
}

void DVAContentQueue::deduplicate(const DVAContentPtr& content) {
    if (!content) return;
    platform::MutexLocker lock(mutex_);
    // Numbers are collected first because erasing from the map would disturb the loop over it.
    std::vector<std::uint32_t> removed;
    for (const auto& [number, queued] : contents_) {
        if (queued == content || queued->fingerprint() != content->fingerprint()) continue;
        // The lower number goes: new content 7 matching queued 4 removes 4.
        removed.push_back(std::min(number, content->sequenceNumber()));
    }
    for (std::uint32_t number : removed) removeLocked(number);
}

DVAContentPtr DVAContentQueue::contentWithHighestScore() const {
    platform::MutexLocker lock(mutex_);
    return contentWithHighestScoreLocked();
}

DVAContentPtr DVAContentQueue::contentWithHighestScoreLocked() const {
    DVAContentPtr best;
    for (const auto& [number, content] : contents_) {
        // On a tie the first one visited stays. A content scored 250 can be served three times
        // (150, 50, -50) and is then passed over.
        if (content->score() > 0 && (!best || content->score() > best->score())) best = content;
    }
    return best;
}

DVAContentPtr DVAContentQueue::contentWithSequenceNumber(std::uint32_t sequenceNumber) const {
    platform::MutexLocker lock(mutex_);
    auto found = contents_.find(sequenceNumber);
    return found == contents_.end() ? nullptr : found->second;
}

std::optional<std::string> DVAContentQueue::fingerprintWithServedPenaltyDeduction() {
    // One lock covers choice and deduction, so two callers cannot both choose by the same
    // undiminished score.
    platform::MutexLocker lock(mutex_);
    auto best = contentWithHighestScoreLocked();
    if (!best) return std::nullopt;
    best->deductServedPenalty();
    return best->fingerprint();
}

std::size_t DVAContentQueue::count() const {
    platform::MutexLocker lock(mutex_);
    return contents_.size();
}

std::vector<std::uint32_t> DVAContentQueue::sequenceNumbers() const {
    platform::MutexLocker lock(mutex_);
    return sequenceNumbers_;
}

// The caller holds the mutex. An unknown number changes nothing.
void DVAContentQueue::removeLocked(std::uint32_t sequenceNumber) {
    contents_.erase(sequenceNumber);
    sequenceNumbers_.erase(std::remove(sequenceNumbers_.begin(), sequenceNumbers_.end(), sequenceNumber),
                           sequenceNumbers_.end());
}
