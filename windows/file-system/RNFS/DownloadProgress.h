// When a download sends "DownloadProgress": by time (every progressInterval ms, the first after one
// interval), by percent steps of progressDivider, or after every chunk. Only for a body of known length.
#pragma once

#include <cstdint>

namespace winrt::RNFS {

class DownloadProgress {
public:
    // contentLength below 0: unknown, and no event is ever due. startMs: when reception began.
    DownloadProgress(std::int32_t progressDivider, double progressInterval, std::int64_t contentLength,
                     std::int64_t startMs);

    // After each chunk written: whether an event goes out now. nowMs on the same clock as startMs.
    bool OnChunk(std::int64_t bytesWritten, std::int64_t nowMs);

private:
    std::int32_t divider_;
    double interval_;
    std::int64_t contentLength_;
    // Each job keeps its own stamp and moves it on with every event, so that events come one interval
    // apart rather than with every chunk once the first interval is over.
    std::int64_t lastEventMs_;
    std::int64_t nextThreshold_;
};

} // namespace winrt::RNFS
