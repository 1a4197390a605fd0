#pragma once
// DVAShingleHashTuple: one kept shingle of a content fingerprint: the run of
// consecutive tokens and its rolling hash. Immutable once made; entries of
// the content's heap are ordered by compare(): fewer tokens first, then the
// smaller hash.
#include "platform/runtime/Object.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DVAShingleHashTuple;
using DVAShingleHashTuplePtr = std::shared_ptr<DVAShingleHashTuple>;

class DVAShingleHashTuple : public platform::Object {
public:
    // The shingle is copied.
    static DVAShingleHashTuplePtr create(std::vector<std::string> shingle, std::uint64_t hashValue);

    const std::vector<std::string>& shingle() const { return shingle_; }
    std::uint64_t hashValue() const { return hashValue_; }

    // -1, 0 or 1: by token count, then by hash; equal count and hash compare equal.
    static int compare(const DVAShingleHashTuple& a, const DVAShingleHashTuple& b);

    std::string className() const override { return "DVAShingleHashTuple"; }
    std::string description() const override;

private:
    DVAShingleHashTuple(std::vector<std::string> shingle, std::uint64_t hashValue)
        : shingle_(std::move(shingle)), hashValue_(hashValue) {}

    const std::vector<std::string> shingle_;
    const std::uint64_t hashValue_;
};
