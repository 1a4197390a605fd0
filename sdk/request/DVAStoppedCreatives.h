#pragma once
// DVAStoppedCreatives: the creatives a slot had to stop (its page went over
// its budget, or went with its web process: a hang, a crash, memory), so
// that the slot's next loads do not show them again at once: the slot fails
// such an ad and asks for another (DVASlot::processStandardAdResponse).
//
// A creative is known by its HTML without what ad servers change from one
// serving of the same creative to the next:
// - its own ad request's query items ("request_id=3") and their longer
//   values (ad servers write the request's identifiers, and addresses made
//   from them, into the creative they serve);
// - numbers of kDVAStoppedCreativeNumberDigits digits or more, anywhere
//   (timestamps, cache-busters, random numbers, impression identifiers):
//   each counts as a number, whatever its digits. Shorter numbers (sizes,
//   prices, colours, years, small identifiers) count digit by digit;
// - in the query of an address in the markup (from "?" up to a quote, white
//   space, "<", ">", "#", "\" or a parenthesis; items split at "&" and ";"),
//   values of kDVAStoppedCreativeTokenLength characters or more made only of
//   letters, digits and "-", "_", ".", "~", with at least one digit and one
//   letter (signatures, hashed identifiers): each counts as one value.
//   Names stay, and so do words, shorter values and values with "%" in them
//   (an address or text carried in the query).
// Two creatives still differ when their text, their images' or scripts'
// addresses (hosts, paths), a short number or a query value in words differ.
// The newest kDVAMaxStoppedCreatives are kept. Main thread.
#include <cstddef>
#include <cstdint>
#include <deque>

class DVAAd;

inline constexpr std::size_t kDVAMaxStoppedCreatives = 16;
inline constexpr std::size_t kDVAStoppedCreativeNumberDigits = 6;
inline constexpr std::size_t kDVAStoppedCreativeTokenLength = 8;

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
