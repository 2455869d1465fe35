// The script module "RNFSManager": files and folders for the script: content, hashes, stat, folders,
// downloads. Paths are used as the script passes them ("\" and "/" both separate). Every promise is
// settled exactly once; file work runs on the module's own workers, joined when the module goes.
#pragma once

#include "RNFS/TaskCancellationManager.h"

#include "nethttp/HttpClient.h"
#include "reactnative/IReactModuleBuilder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tervalo {
class WorkerPool;
}
namespace winrt::Windows::Storage {
class FileStream;
}

namespace winrt::RNFS {

using Microsoft::ReactNative::IJSValueWriter;
using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueArray;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ReactContext;
using Microsoft::ReactNative::ReactPromise;

class RNFSManager {
public:
    RNFSManager();
    ~RNFSManager();
    RNFSManager(const RNFSManager&) = delete;
    RNFSManager& operator=(const RNFSManager&) = delete;

    // Registers the module's members with the host, in the order the script sees them.
    static void Register(Microsoft::ReactNative::IReactModuleBuilder& builder,
                         const std::shared_ptr<RNFSManager>& module);

    void ConstantsViaConstantsProvider(const IJSValueWriter& writer);
    void Initialize(const ReactContext& reactContext);

    // Content, as base64 text both ways.
    void writeFile(std::string filepath, std::string base64Content, JSValue options,
                   ReactPromise<void> promise);
    void appendFile(std::string filepath, std::string base64Content, ReactPromise<void> promise);
    void write(std::string filepath, std::string base64Content, std::int32_t position,
               ReactPromise<void> promise);
    // Asks the desktop service when it is connected, else looks locally.
    void exists(std::string filepath, ReactPromise<bool> promise);
    void readFile(std::string filepath, ReactPromise<std::string> promise);
    void read(std::string filepath, std::int32_t length, std::int32_t position,
              ReactPromise<std::string> promise);
    void hash(std::string filepath, std::string algorithm, ReactPromise<std::string> promise);
    void moveFile(std::string filepath, std::string destPath, JSValueObject options,
                  ReactPromise<bool> promise);
    void copyFile(std::string filepath, std::string destPath, JSValueObject options,
                  ReactPromise<void> promise);
    void readDir(std::string directory, ReactPromise<JSValueArray> promise);
    void stat(std::string filepath, ReactPromise<JSValueObject> promise);
    void unlink(std::string filepath, ReactPromise<void> promise);
    void mkdir(std::string filepath, JSValueObject options, ReactPromise<void> promise);
    // Starts the job and returns; events and the settlement follow from the job's threads. A stopped job
    // never settles.
    void downloadFile(JSValueObject options, ReactPromise<JSValueObject> promise);
    void stopDownload(std::int32_t jobId);
    void getFSInfo(ReactPromise<JSValueObject> promise);
    void touch(std::string filepath, double mtime, double ctime, ReactPromise<std::string> promise);

    static constexpr std::int32_t FileType = 0;
    static constexpr std::int32_t DirectoryType = 1;

private:
    // Runs work on a worker; work posted while the module goes is refused and settles its promise itself.
    template <typename T, typename Work> void runOnWorker(const ReactPromise<T>& promise, Work work);
    void writeOnWorker(const ReactPromise<void>& promise, std::shared_ptr<Windows::Storage::FileStream> file,
                       const std::string& base64Content, bool cutToContent);
    void readOnWorker(const ReactPromise<std::string>& promise,
                      std::shared_ptr<Windows::Storage::FileStream> file, const std::string& filepath,
                      std::int64_t position, std::int64_t length);

    // Through the given context (a job holds a copy of the module's, never the module).
    static void SendEvent(const ReactContext& context, const std::string& eventName, JSValueObject params);
    // Cancels every download started and releases the HTTP client, which ends their transfers.
    void Finalize();

    // Each download keeps its own progress time stamp (DownloadProgress), so the module holds none.
    TaskCancellationManager<std::int32_t> _tasks;
    std::vector<std::int32_t> _taskJobIDs;
    std::unique_ptr<System::Net::Http::HttpClient> _httpClient;
    ReactContext _reactContext;
    std::shared_ptr<tervalo::WorkerPool> workers_;
};

} // namespace winrt::RNFS
