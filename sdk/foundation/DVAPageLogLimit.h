#pragma once
// DVAPageLogLimit: what one page (an ad's page, the SDK core page) may put
// into the app's log. The page's text in a line is cut to
// kDVAMaxLoggedPageTextLength bytes (at the start of a character, marked
// "…"), and the lines come out of an allowance of kDVAPageLogLineBurst lines
// that fills up again at kDVAPageLogLinesPerSecond: a line past it is dropped
// and counted, and the next line written (or flushDroppedCount, when the page
// goes) comes after one line that says how many were dropped.
//
// Why these numbers: a page's log lines are for the ad's developer: a few at
// the page's start and one now and then for an event. Twenty at once and one
// a second after that keep all of those; a page that sends 80 lines of 4 kB a
// second then puts two lines a second into the log, each under 300 bytes:
// some 35 kB a minute, and three ads on screen about 100 kB.
//
// Times are on platform::Clock. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr std::size_t kDVAMaxLoggedPageTextLength = 200;
inline constexpr double kDVAPageLogLineBurst = 20;
inline constexpr double kDVAPageLogLinesPerSecond = 1;

class DVAPageLogLimit {
public:
    explicit DVAPageLogLimit(double burst = kDVAPageLogLineBurst, double linesPerSecond = kDVAPageLogLinesPerSecond)
        : burst_(burst), linesPerSecond_(linesPerSecond), lines_(burst) {}

    // The limit for pages that have none of their own (one for the process).
    static const std::shared_ptr<DVAPageLogLimit>& shared();
    // The page's text cut to kDVAMaxLoggedPageTextLength bytes.
    static std::string shortened(std::string_view text);

    // Writes `what` followed by the page's text, cut, unless the allowance is spent.
    void log(std::string_view what, std::string_view pageText);
    // Writes how many lines were dropped since the last one written, if any were.
    void flushDroppedCount();

    std::uint64_t droppedCount() const;

private:
    void flushDroppedCountLocked();

    const double burst_;
    const double linesPerSecond_;
    mutable std::mutex mutex_;
    double lines_;       // the allowance left
    double last_ = -1;   // when it was last filled up; none yet
    std::uint64_t dropped_ = 0;  // since the last line written
};
