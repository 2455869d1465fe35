// The five GET routes of the video server: the video list, a poster, video bytes in byte ranges, the
// subtitle files beside a video and one subtitle file. Each finds its item in a snapshot of the list
// and reads only files that the list names, or subtitle files directly in a listed video's folder.
// Handlers leave the status unset on success (the library answers 200, or 206 for ranges) and set
// 404 (501 for the list) otherwise; the error page is the error handler's. A jsoncpp type error or a
// path that can't be converted to UTF-16 is thrown, and answered 501 by the exception handler.
#pragma once

#include "http/VideoListStore.h"

#include <httplib.h>

namespace tervalo::service {

void handleList(const VideoListStore& store, const httplib::Request& request, httplib::Response& response);
void handlePost(const VideoListStore& store, const httplib::Request& request, httplib::Response& response);
void handleVideo(const VideoListStore& store, const httplib::Request& request, httplib::Response& response);
void handleSubtitleList(const VideoListStore& store, const httplib::Request& request,
                        httplib::Response& response);
void handleSubtitle(const VideoListStore& store, const httplib::Request& request,
                    httplib::Response& response);

} // namespace tervalo::service
