// Encodes one picture as a JPEG file with FFmpeg's "mjpeg" muxer and MJPEG encoder.
#pragma once

#include "video/VideoThumbnail.h"

#include <string>

struct AVFrame;

namespace tervalo::service {

// Writes picture (YUVJ420P, width x height) as a JPEG file at path ("\" and "/" both separate folders).
// Answers no failed step on success, else the step and its error. When the encoder can't be opened it prints
// "Couldn’t open file %s: %d(%s)" on standard output. The file is touched only once the whole picture is
// encoded: it is opened for reading and writing, created when missing, and left holding exactly the new
// picture. A failure to encode leaves an existing file as it was and creates none; only a failing disk can
// leave it part-written. Safe to call from several threads at once.
[[nodiscard]] FailedStep saveFrameAsJpeg(const std::string& path, const AVFrame& picture, int width,
                                         int height);

} // namespace tervalo::service
