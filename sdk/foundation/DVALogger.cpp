#include "sdk/foundation/DVALogger.h"

#include "platform/dispatch/DispatchQueue.h"

#include <cctype>
#include <cstdio>
#include <mutex>

namespace {

std::once_flag gQueueOnce;
std::atomic<platform::DispatchQueue*> gQueue{nullptr};

platform::DispatchQueue& loggingQueue() {
    std::call_once(gQueueOnce, [] {
        // Kept for the life of the process, so late writes never find it gone.
        static auto queue = platform::DispatchQueue::createSerial(kDVALoggingQueueLabel);
        gQueue.store(queue.get(), std::memory_order_release);
    });
    return *gQueue.load(std::memory_order_acquire);
}

// The system log of this platform: one line on standard error, written whole.
void writeToSystemLog(const std::string& message) {
    std::string line = message;
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\''; }
bool isLengthModifier(char c) { return c == 'h' || c == 'l' || c == 'q' || c == 'L' || c == 'z' || c == 't' || c == 'j'; }

template <typename T> void appendPrintf(std::string& out, const std::string& spec, T value) {
    char small[128];
    int length = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (length < 0) return;
    if (static_cast<std::size_t>(length) < sizeof small) {
        out.append(small, static_cast<std::size_t>(length));
        return;
    }
    std::string big(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<std::size_t>(length));
}

// Writes one conversion: `flags` holds the flags, width and precision as written.
void appendConversion(std::string& out, const std::string& flags, char conversion, const DVALogArgument& argument) {
    const auto& value = argument.value();
    auto text = std::get_if<DVALogArgument::Text>(&value);
    switch (conversion) {
    case '@':
    case 's':
        if (text) {
            std::string shown = text->present ? std::string(text->text()) : std::string("(null)");
            appendPrintf(out, "%" + flags + "s", shown.c_str());
        } else if (auto s = std::get_if<long long>(&value)) {
            appendPrintf(out, "%" + flags + "lld", *s);
        } else if (auto u = std::get_if<unsigned long long>(&value)) {
            appendPrintf(out, "%" + flags + "llu", *u);
        } else if (auto d = std::get_if<double>(&value)) {
            out += platform::shortestNumberString(*d);
        }
        return;
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': {
        long long n = 0;
        if (auto s = std::get_if<long long>(&value)) n = *s;
        else if (auto u = std::get_if<unsigned long long>(&value)) n = static_cast<long long>(*u);
        else if (auto d = std::get_if<double>(&value)) n = static_cast<long long>(*d);
        else return;
        if (conversion == 'c') appendPrintf(out, "%" + flags + "c", static_cast<int>(n));
        else if (conversion == 'd' || conversion == 'i') appendPrintf(out, "%" + flags + "lld", n);
        else appendPrintf(out, "%" + flags + "ll" + conversion, static_cast<unsigned long long>(n));
        return;
    }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
        double d = 0;
        if (auto p = std::get_if<double>(&value)) d = *p;
        else if (auto s = std::get_if<long long>(&value)) d = static_cast<double>(*s);
        else if (auto u = std::get_if<unsigned long long>(&value)) d = static_cast<double>(*u);
        else return;
        appendPrintf(out, "%" + flags + conversion, d);
        return;
    }
    case 'p':
        if (auto p = std::get_if<const void*>(&value)) appendPrintf(out, "%" + flags + "p", *p);
        return;
    default:
        return;
    }
}

} // namespace

std::string DVAFormatLogMessage(std::string_view format, std::initializer_list<DVALogArgument> arguments) {
    std::string out;
    out.reserve(format.size());
    auto next = arguments.begin();
    std::size_t i = 0;
    while (i < format.size()) {
        char c = format[i++];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i < format.size() && format[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        std::string flags;
        while (i < format.size() && isFlag(format[i])) flags.push_back(format[i++]);
        while (i < format.size() && (std::isdigit(static_cast<unsigned char>(format[i])) || format[i] == '.')) {
            flags.push_back(format[i++]);
        }
        while (i < format.size() && isLengthModifier(format[i])) ++i;
        if (i >= format.size()) break;
        char conversion = format[i++];
        if (next == arguments.end()) continue;
        appendConversion(out, flags, conversion, *next++);
    }
    return out;
}

void DVAWriteLogMessage(std::string message) {
    loggingQueue().async([message = std::move(message)] { writeToSystemLog(message); });
}

std::shared_ptr<DVALogger> DVALogger::sharedInstance() {
    static auto instance = std::make_shared<DVALogger>();
    return instance;
}

void DVALogger::logPublicMessage(std::string_view message) {
    DVALogWithLevel(kDVALogLevelPublic, "<Dovade> %@", message);
}

void DVALogger::setLogLevelThreshold(DVALogLevel threshold) {
    gDVALogLevelThreshold.store(threshold, std::memory_order_relaxed);
}

void DVALogger::waitForLogging() {
    if (auto queue = gQueue.load(std::memory_order_acquire)) queue->sync([] {});
}

bool DVALogger::loggingQueueExists() { return gQueue.load(std::memory_order_acquire) != nullptr; }
