// The progress rules.
#include "RNFS/DownloadProgress.h"

namespace winrt::RNFS {

DownloadProgress::DownloadProgress(std::int32_t progressDivider, double progressInterval,
                                   std::int64_t contentLength, std::int64_t startMs)
    : divider_(progressDivider), interval_(progressInterval), contentLength_(contentLength),
      lastEventMs_(startMs), nextThreshold_(progressDivider) {}

// An unknown length silences events; a positive interval takes precedence over the divider.
bool DownloadProgress::OnChunk(std::int64_t bytesWritten, std::int64_t nowMs) {
    if (contentLength_ < 0) {
        return false;
    }
    if (interval_ > 0) {
        if (static_cast<double>(nowMs - lastEventMs_) > interval_) {
            lastEventMs_ = nowMs;
            return true;
        }
        return false;
    }
    if (divider_ <= 0) {
        return true;
    }
    // An empty body is complete at once.
    std::int64_t percent = contentLength_ == 0 ? 100 : bytesWritten * 100 / contentLength_;
    if (percent >= nextThreshold_ || bytesWritten == contentLength_) {
        // The threshold moves one step per event. With divider 10 and 20000 bytes, the chunk
        // ending at 8192 is 40 percent: an event, next threshold 20. At 16384, 81 percent gives
        // another, and 20000 equals the length and gives the last.
        nextThreshold_ += divider_;
        return true;
    }
    return false;
}

} // namespace winrt::RNFS
