#pragma once
// DVAStoppedCreatives: the creatives a slot had to stop (its page went over
// its budget, or went with its web process: a hang, a crash, memory), so
// that the slot's next loads do not show them again at once: the slot fails
// such an ad and asks for another (DVASlot::processStandardAdResponse).
//
// A creative is known by its HTML, taken without its own ad request's query
// items ("request_id=3") and their longer values (ad servers write the
// request's identifiers, and addresses made from them, into the creative
// they serve: the same creative served again differs in those alone). The newest kDVAMaxStoppedCreatives
// are kept. Main thread.
#include <cstddef>
#include <cstdint>
#include <deque>

class DVAAd;

inline constexpr std::size_t kDVAMaxStoppedCreatives = 16;

class DVAStoppedCreatives {
public:
    void add(const DVAAd& ad);
    bool contains(const DVAAd& ad) const;
    std::size_t count() const { return fingerprints_.size(); }
    void clear() { fingerprints_.clear(); }

    // What the creative is known by (see above).
    static std::uint64_t fingerprint(const DVAAd& ad);

private:
    std::deque<std::uint64_t> fingerprints_;
};
