// Times the video list file for a list of a given size, from the script's value to the file in place (built,
// laid out, written beside and renamed over the old one), and prints the median in milliseconds.
#include "RNOrvelHttpServer/VideoListFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using winrt::Microsoft::ReactNative::JSValue;
using winrt::Microsoft::ReactNative::JSValueArray;
using winrt::Microsoft::ReactNative::JSValueObject;

// The same list as run.sh gives Node: names, a Windows path, and numbers as the script sends them.
JSValue scriptList(int count) {
    JSValueArray items;
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        items.emplace_back(JSValueObject{{"index", i},
                                         {"length", 3600.5},
                                         {"poster", "poster " + n},
                                         {"posterpath", n + ".jpg"},
                                         {"posterpathreal", "C:\\Users\\me\\Videos\\posters\\" + n + ".jpg"},
                                         {"size", std::int64_t{3'000'000'000} + i},
                                         {"video", "Holiday \"" + n + "\""},
                                         {"videopath", n + ".mp4"},
                                         {"videopathreal", "C:\\Users\\me\\Videos\\" + n + ".mp4"}});
    }
    return JSValueObject{{"number", count}, {"items", std::move(items)}};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s folder items runs\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[2]);
    const int runs = std::clamp(std::atoi(argv[3]), 1, 1000);
    winrt::Windows::Storage::StorageFolder folder(winrt::to_hstring(argv[1]));
    JSValue list = scriptList(count);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto build = winrt::RNOrvelHttpServer::BuildVideoListInfo(list, '.');
        winrt::RNOrvelHttpServer::ReplaceFileText(folder, u"\\VideoListInfo.json",
                                                  winrt::RNOrvelHttpServer::VideoListInfoText(*build.list));
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f\n", times[times.size() / 2]);
    return 0;
}
