/*
 * Creates, orders and prints shingle entries; the order rests on token count and hash, without a
 * look at the tokens themselves.
 */
#include "sdk/ad/DVAShingleHashTuple.h"

DVAShingleHashTuplePtr DVAShingleHashTuple::create(std::vector<std::string> shingle, std::uint64_t hashValue) {
    return DVAShingleHashTuplePtr(new DVAShingleHashTuple(std::move(shingle), hashValue));
}

int DVAShingleHashTuple::compare(const DVAShingleHashTuple& a, const DVAShingleHashTuple& b) {
    // Compares instead of subtracting because sizes and hashes are unsigned: 2 minus 3 would wrap
    // to a huge number, not -1.
    if (a.shingle_.size() != b.shingle_.size()) return a.shingle_.size() < b.shingle_.size() ? -1 : 1;
    if (a.hashValue_ != b.hashValue_) return a.hashValue_ < b.hashValue_ ? -1 : 1;
    return 0;
}

std::string DVAShingleHashTuple::description() const {
    std::string text = "<DVAShingleHashTuple: " + std::to_string(hashValue_) + " [";
    for (std::size_t index = 0; index < shingle_.size(); ++index) text += (index ? ", " : "") + shingle_[index];
    return text + "]>";
}
