// The video loader serving a 10 MB cache file in 64 KB ranges, as the
// player reads a clip, against plain reads of the same ranges from one open
// file in the same run; the ratio is printed after the report.
#include "platform/media/AssetResourceLoader.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/video/DVAVideoLoader.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads one generated file from start to end in equal ranges, once through the loader's resource
// request method and once through a file stream. Both loops share clipPath(), which writes the
// file on first use, and both count the bytes they receive. The loader has to be started, with a
// player item in place, before requests can be made, and that setup is not timed.
constexpr std::int64_t kFileSize = 10 * 1024 * 1024;
// The file size is an exact multiple of this, 160 ranges, so the last range is as long as the
// others.
constexpr std::int64_t kRange = 64 * 1024;

const std::string& clipPath() {
    // The static initializer runs once per process, and the stream closes as the lambda returns,
    // so the data is flushed before a caller gets the path.
    static const std::string path = [] {
        std::string file = platform::testing::containerDirectory() + "/bench-clip.zcache";
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::string chunk(kRange, '\0');
        for (std::int64_t at = 0; at < kFileSize; at += kRange) {
            // The byte at file offset n is n % 251. As 65536 % 251 is 25, the second chunk starts
            // at 25 and not at 0 like the first.
            for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((at + i) % 251);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        return file;
    }();
    return path;
}

std::shared_ptr<DVAVideoLoader> startedLoader() {
    auto loader = DVAVideoLoader::create();
    // Answers at once with the local file, its type and its size, so no download is involved. It
    // is set before loadURL so that it is in place when loading begins.
    loader->setZCacheResolver([](const platform::URLPtr&, DVAVideoLoader::ZCacheCompletion completion) {
        completion(platform::URL::fileURL(clipPath()), std::string("video/webm"), kFileSize, std::nullopt);
    });
    loader->loadURL(platform::URL::create("zcache://bench?url=http%3A%2F%2Fcdn.example%2Fclip.webm"));
    // The wait can run out without an item, so the caller has to check playerItem() before using
    // it.
    platform::testing::runMainUntil([&] { return loader->playerItem() != nullptr; }, 30);
    return loader;
}

void BM_LoaderServesTheFileInRanges(benchmark::State& state) {
    auto loader = startedLoader();
    if (!loader->playerItem()) {
        state.SkipWithError("the loader did not start");
        return;
    }
    const auto url = loader->playerItem()->asset()->URL();
    std::int64_t served = 0;
    for (auto _ : state) {
        for (std::int64_t offset = 0; offset < kFileSize; offset += kRange) {
            platform::AssetResourceLoadingRequest::Reader reader;
            reader.data = [&](const platform::Data& data) { served += static_cast<std::int64_t>(data.size()); };
            auto request = platform::AssetResourceLoadingRequest::create(url, false, std::make_pair(offset, kRange),
                                                                         std::move(reader));
            // Called directly, in the place of the player's own resource loader, so playback adds
            // nothing to the time.
            loader->resourceLoaderShouldWaitForLoadingOfRequestedResource(nullptr, request);
            benchmark::DoNotOptimize(request->isFinished());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileSize);
    benchmark::DoNotOptimize(served);
    loader->cancel();
}
BENCHMARK(BM_LoaderServesTheFileInRanges)->Unit(benchmark::kMillisecond);

void BM_PlainFileReadsInRanges(benchmark::State& state) {
    std::ifstream file(clipPath(), std::ios::binary);
    std::vector<char> buffer(kRange);
    std::int64_t served = 0;
    for (auto _ : state) {
        for (std::int64_t offset = 0; offset < kFileSize; offset += kRange) {
            // A short read would set the stream's fail bit, and seekg does nothing while that is
            // set, so the state is cleared before each range.
            file.clear();
            file.seekg(offset);
            file.read(buffer.data(), kRange);
            served += file.gcount();
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileSize);
    benchmark::DoNotOptimize(served);
}
BENCHMARK(BM_PlainFileReadsInRanges)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv,
                                {{"loader / plain reads (10 MB in 64 KB ranges)", "BM_LoaderServesTheFileInRanges",
                                  "BM_PlainFileReadsInRanges"}});
}
