// The script module "RNFSManager".
#include "RNFS/RNFSManager.h"

#include "RNFS/Base64.h"
#include "RNFS/Downloads.h"
#include "RNFS/FileHash.h"
#include "RNFS/RNFSErrors.h"
#include "RNFS/RNFSTime.h"
#include "ServiceRequestClient/ServiceRequestClient.h"
#include "foundation/WorkerPool.h"
#include "package/Package.h"
#include "storage/ApplicationData.h"
#include "storage/FileFailure.h"
#include "storage/FileStream.h"
#include "storage/FileTimes.h"
#include "storage/KnownFolders.h"
#include "storage/StorageItemProperties.h"
#include "win32/Win32.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace winrt::RNFS {

namespace {

using namespace Windows::Storage;
using Microsoft::ReactNative::IReactModuleBuilder;
namespace fs = std::filesystem;

constexpr size_t kWorkers = 4;
constexpr size_t kCopyBuffer = 1 << 20;

// Paths from the script go through here before a POSIX call. FileStream and the failure messages
// get the path as the script wrote it.
std::string posix(const std::string& path) {
    return PosixPathFromUtf8(path);
}

// Both separators count, because this looks at the script's path before posix has converted it.
bool endsInSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// A file in Windows' sense: empty paths, paths ending in a separator and folders are not; a failing test
// answers no.
bool fileExists(const std::string& path) {
    // The tests on the text come first and spare the system call. stat follows links, so a link to
    // a regular file counts as a file.
    struct stat st {};
    return !path.empty() && !endsInSeparator(path) && ::stat(posix(path).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// Unlike fileExists, this accepts a trailing separator. It also follows links, so unlink needs its
// own lstat to tell a linked folder from a real one.
bool folderExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(posix(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void requireNonEmpty(const std::string& path) {
    if (path.empty()) {
        throw ArgumentException(kEmptyPathMessage);
    }
}

// Absolute and normalised, as the platform's full-path rule makes it.
std::string fullPath(const std::string& path) {
    requireNonEmpty(path);
    std::string full = fs::absolute(fs::path(posix(path))).lexically_normal().string();
    // Normalising keeps a trailing slash: "/a/b/../c/" becomes "/a/c/", and this loop makes it
    // "/a/c". The size test keeps the root "/" from becoming empty.
    while (full.size() > 1 && full.back() == '/') {
        full.pop_back();
    }
    return full;
}

void log(const std::string& line) {
    OutputDebugStringA(("RNFSManager: " + line + "\n").c_str());
}

// The folder's path, or none when getting it is refused for lack of access; other failures pass on.
template <typename Getter> std::optional<std::string> GetFolderPathSafe(Getter getter) {
    try {
        return to_string(getter().Path());
    } catch (const hresult_error& error) {
        // Access denied is an expected answer for a folder the app may not use. Anything else is
        // rethrown unchanged and ends up in the log of the surrounding constantsStep.
        if (error.code() == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
            return std::nullopt;
        }
        throw;
    }
}

// One step of the constants; a failure of it leaves its constants out and the others in.
template <typename Step> void constantsStep(const char* what, Step step) {
    try {
        step();
    } catch (const std::exception& error) {
        log(std::string("the constants leave out ") + what + ": " + error.what());
    }
}

std::vector<unsigned char> readAt(FileStream& file, std::int64_t position, std::int64_t wanted) {
    // Only the bytes the file holds come back, never padding for bytes that were not there.
    std::int64_t available = std::max<std::int64_t>(0, file.Length() - position);
    // For a 10-byte file, position 4 and wanted 100 give a buffer of 6 bytes, and position 20
    // gives an empty one. wanted must not be negative, as the cast would turn it into a huge size;
    // read checks that before it gets here.
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min(wanted, available)));
    file.Seek(position);
    // Trims the buffer to what the read delivered, in case the file became shorter after its
    // length was taken.
    buffer.resize(file.Read(buffer.data(), buffer.size()));
    return buffer;
}

// Copies content, permissions and last-write time; a partial destination is removed.
void copyContent(const std::string& source, const std::string& destination) {
    // The source is opened before the destination is created, so a missing source leaves no empty
    // file behind.
    FileStream in(source, FileMode::Open, FileAccess::Read, FileShare::Read);
    // CreateNew refuses an existing file, and it does so before the try, so the clean-up below can
    // only remove a file that this call made. The pointer lets the handler close the file before
    // it is unlinked.
    auto out =
        std::make_unique<FileStream>(destination, FileMode::CreateNew, FileAccess::Write, FileShare::None);
    try {
        std::vector<char> buffer(kCopyBuffer);
        while (size_t n = in.Read(buffer.data(), buffer.size())) {
            out->Write(buffer.data(), n);
        }
        struct stat st {};
        // A failing fstat does not fail the copy; the new file then keeps its own permissions and
        // times. The mask drops the file-type bits, so a mode of 0100644 is applied as 0644.
        if (::fstat(in.Handle(), &st) == 0) {
            ::fchmod(out->Handle(), st.st_mode & 07777);
            // futimens expects the access time first and the last-write time second. They are set
            // after the last write because writing moves the last-write time.
            std::array<struct timespec, 2> times{st.st_atim, st.st_mtim};
            ::futimens(out->Handle(), times.data());
        }
    } catch (...) {
        // Closed first, then removed, then the first failure goes on to the caller unchanged.
        out.reset();
        ::unlink(posix(destination).c_str());
        throw;
    }
}

JSValueObject folderEntry(const std::string& folder, const std::string& name) {
    // fullPath has taken off trailing slashes except for the root, which would otherwise give
    // "//name".
    std::string path = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat st {};
    // A link is described by what it points to; a dangling one as an empty file.
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) {
        // errno is that of the lstat, the later of the two calls. The exception ends the whole
        // listing in readDir, not just this entry.
        ThrowFileFailure(errno, path);
    }
    FileTime mtime = FileTimeFromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    bool isFolder = S_ISDIR(st.st_mode);
    // The mode can be that of a link only when stat failed and lstat filled the structure, which
    // is the dangling case. Such links and folders report a size of 0.
    return JSValueObject{
        {"mtime", ConvertToUnixTimestamp(mtime)},
        {"name", name},
        {"path", path},
        {"type", static_cast<std::int64_t>(isFolder ? RNFSManager::DirectoryType : RNFSManager::FileType)},
        {"size", static_cast<std::int64_t>(isFolder || S_ISLNK(st.st_mode) ? 0 : st.st_size)},
    };
}

void moveWithoutReplacing(const std::string& source, const std::string& destination) {
    std::string from = posix(source);
    std::string to = posix(destination);
    // The flag makes the check for an existing destination and the rename one atomic step. A
    // separate check beforehand would let a file created in between be replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    // Saved at once, since later library calls may overwrite errno.
    int error = errno;
    // A rename cannot cross file systems, so the content is copied and the source then removed.
    // copyContent also refuses an existing destination, which keeps the no-replace rule on this
    // path.
    if (error == EXDEV) {
        copyContent(source, destination);
        // The source goes only after a complete copy. If it cannot be removed, the copy stays and
        // the failure names the source.
        if (::unlink(from.c_str()) != 0) {
            ThrowFileFailure(errno, source);
        }
        return;
    }
    // The source is known to exist: what fails is the destination.
    ThrowFileFailure(error, destination);
}

} // namespace

// A refused task would never run and so never settle its promise, hence the rejection here. Once
// accepted, the task must settle the promise itself and catch its own failures, as the posted
// lambdas do.
template <typename T, typename Work>
void RNFSManager::runOnWorker(const ReactPromise<T>& promise, Work work) {
    if (!workers_->post(std::move(work))) {
        promise.Reject(getReactError(-1, "The file-system module is shutting down."));
    }
}

RNFSManager::RNFSManager()
    : _tasks(), _taskJobIDs(), _httpClient(std::make_unique<System::Net::Http::HttpClient>()),
      workers_(std::make_shared<tervalo::WorkerPool>(kWorkers)) {}

RNFSManager::~RNFSManager() {
    // Downloads are cancelled before the pool is shut down. The tasks posted to the pool capture
    // values and promises but not this, so none of them reaches back into the module.
    Finalize();
    workers_->shutdown();
}

void RNFSManager::Register(IReactModuleBuilder& builder, const std::shared_ptr<RNFSManager>& module) {
    // The provider captures the shared pointer, so the module lives at least as long as the
    // builder's hold on this lambda. The names below are the ones the script calls, so renaming
    // one breaks its callers.
    builder.AddConstantProvider(
        [module](const IJSValueWriter& writer) { module->ConstantsViaConstantsProvider(writer); });
    builder.AddMethod("writeFile", module, &RNFSManager::writeFile);
    builder.AddMethod("appendFile", module, &RNFSManager::appendFile);
    builder.AddMethod("write", module, &RNFSManager::write);
    builder.AddMethod("exists", module, &RNFSManager::exists);
    builder.AddMethod("readFile", module, &RNFSManager::readFile);
    builder.AddMethod("read", module, &RNFSManager::read);
    builder.AddMethod("hash", module, &RNFSManager::hash);
    builder.AddMethod("moveFile", module, &RNFSManager::moveFile);
    builder.AddMethod("copyFile", module, &RNFSManager::copyFile);
    builder.AddMethod("readDir", module, &RNFSManager::readDir);
    builder.AddMethod("stat", module, &RNFSManager::stat);
    builder.AddMethod("unlink", module, &RNFSManager::unlink);
    builder.AddMethod("mkdir", module, &RNFSManager::mkdir);
    builder.AddMethod("downloadFile", module, &RNFSManager::downloadFile);
    builder.AddMethod("stopDownload", module, &RNFSManager::stopDownload);
    builder.AddMethod("getFSInfo", module, &RNFSManager::getFSInfo);
    builder.AddMethod("touch", module, &RNFSManager::touch);
    builder.AddInitializer(module, &RNFSManager::Initialize);
}

// exists and downloadFile read this context, so it has to be set before either is called.
void RNFSManager::Initialize(const ReactContext& reactContext) {
    _reactContext = reactContext;
}

void RNFSManager::ConstantsViaConstantsProvider(const IJSValueWriter& writer) {
    constantsStep("the installed location", [&] {
        writer.WriteProperty(
            "RNFSMainBundlePath",
            to_string(Windows::ApplicationModel::Package::Current().InstalledLocation().Path()));
    });
    constantsStep("the application data folders", [&] {
        auto data = ApplicationData::Current();
        // All four paths are read before the first is written, so a failure on one leaves out the
        // whole group rather than part of it.
        std::string cache = to_string(data.LocalCacheFolder().Path());
        std::string roaming = to_string(data.RoamingFolder().Path());
        std::string local = to_string(data.LocalFolder().Path());
        std::string temporary = to_string(data.TemporaryFolder().Path());
        writer.WriteProperty("RNFSCachesDirectoryPath", cache);
        writer.WriteProperty("RNFSRoamingDirectoryPath", roaming);
        writer.WriteProperty("RNFSDocumentDirectoryPath", local);
        writer.WriteProperty("RNFSTemporaryDirectoryPath", temporary);
    });
    // These two need no step because they are fixed values. They are the same numbers that readDir
    // and stat put in their "type" field.
    writer.WriteProperty("RNFSFileTypeRegular", FileType);
    writer.WriteProperty("RNFSFileTypeDirectory", DirectoryType);
    constantsStep("the removable devices", [&] {
        // Without access, neither of the two external properties is written. With access and no
        // device, the list is written empty and the single path is left out.
        if (!GetFolderPathSafe([] { return KnownFolders::RemovableDevices(); })) {
            return;
        }
        // Waits for the listing, because the constants have to be complete when the provider
        // returns.
        auto items = GetItemsAsync(KnownFolders::RemovableDevices()).get();
        JSValueArray paths;
        for (const auto& item : items) {
            paths.emplace_back(to_string(item.Path()));
        }
        // The first path must be written before the list is moved from below, and front needs a
        // list that is not empty.
        if (!paths.empty()) {
            writer.WriteProperty("RNFSExternalDirectoryPath", paths.front());
        }
        writer.WriteProperty("RNFSExternalDirectoryPaths", std::move(paths));
    });
    constantsStep("the pictures library", [&] {
        if (auto pictures = GetFolderPathSafe([] { return KnownFolders::PicturesLibrary(); })) {
            writer.WriteProperty("RNFSPicturesDirectoryPath", *pictures);
        }
    });
}

// Decodes the content here (bad base64 rejects at once) and writes it on a worker; the file is closed before
// the promise settles, so a caller that reads next finds it free.
void RNFSManager::writeOnWorker(const ReactPromise<void>& promise, std::shared_ptr<FileStream> file,
                                const std::string& base64Content, bool cutToContent) {
    // A decoding failure is thrown into the calling method's handler before anything is posted.
    // The shared pointer keeps a copy of the task from copying the content.
    auto bytes = std::make_shared<std::vector<unsigned char>>(DecodeBase64(base64Content));
    runOnWorker(promise, [promise, file = std::move(file), bytes, cutToContent]() mutable {
        try {
            file->Write(bytes->data(), bytes->size());
            // Correct only when writing began at position 0, as in writeFile: 3 bytes written over
            // a 10-byte file leave 3. After an append or a seek the count is not the file's end,
            // so those callers pass false.
            if (cutToContent) {
                file->SetLength(static_cast<std::int64_t>(bytes->size()));
            }
            file.reset();
            promise.Resolve();
        } catch (...) {
            file.reset();
            // Writes reject with the failure's own message and code. The ENOENT form that Reject
            // gives is kept for the methods that need an existing path.
            promise.Reject(getReactError(std::current_exception()));
        }
    });
}

// Reads and encodes on a worker; as with writes, the file is closed before the promise settles.
void RNFSManager::readOnWorker(const ReactPromise<std::string>& promise, std::shared_ptr<FileStream> file,
                               const std::string& filepath, std::int64_t position, std::int64_t length) {
    // The lambda is mutable because it resets its captured pointer, which is what closes the file
    // before the promise settles.
    runOnWorker(promise, [promise, file = std::move(file), filepath, position, length]() mutable {
        try {
            auto bytes = readAt(*file, position, length);
            std::string text = EncodeBase64(bytes.data(), bytes.size());
            file.reset();
            promise.Resolve(text);
        } catch (...) {
            file.reset();
            Reject(promise, filepath, std::current_exception());
        }
    });
}

void RNFSManager::writeFile(std::string filepath, std::string base64Content, JSValue,
                            ReactPromise<void> promise) {
    try {
        // Opened first: a missing file is created even when the content then turns out not to be base64.
        auto file = std::make_shared<FileStream>(filepath, FileMode::OpenOrCreate, FileAccess::Write,
                                                 FileShare::None);
        // The file holds exactly the new content: an old tail would corrupt it.
        writeOnWorker(promise, std::move(file), base64Content, true);
    } catch (...) {
        promise.Reject(getReactError(std::current_exception()));
    }
}

void RNFSManager::appendFile(std::string filepath, std::string base64Content, ReactPromise<void> promise) {
    try {
        auto file =
            std::make_shared<FileStream>(filepath, FileMode::Append, FileAccess::Write, FileShare::None);
        // Append mode starts at the old end, so cutting the file to the length of the new content
        // would destroy what was there.
        writeOnWorker(promise, std::move(file), base64Content, false);
    } catch (...) {
        promise.Reject(getReactError(std::current_exception()));
    }
}

void RNFSManager::write(std::string filepath, std::string base64Content, std::int32_t position,
                        ReactPromise<void> promise) {
    try {
        auto file = std::make_shared<FileStream>(filepath, FileMode::OpenOrCreate, FileAccess::Write,
                                                 FileShare::None);
        // A negative position means no seek, so the content goes over the start of the file. Bytes
        // beyond the written range stay, since the last argument below is false.
        if (position >= 0) {
            file->Seek(position);
        }
        writeOnWorker(promise, std::move(file), base64Content, false);
    } catch (...) {
        promise.Reject(getReactError(std::current_exception()));
    }
}

void RNFSManager::exists(std::string filepath, ReactPromise<bool> promise) {
    using namespace tervalo::modules;
    try {
        auto connection = FindSharedConnection(_reactContext.Properties());
        // Without a shared connection the question is answered here from the local file system;
        // with one, the service answers and the promise settles later in a callback.
        if (!connection) {
            promise.Resolve(fileExists(filepath) || folderExists(filepath));
            return;
        }
        ValueSet request = MakeServiceRequest(RequestServiceType::FileExists);
        request.Insert(u"filePath", box_value(to_hstring(filepath)));
        SendServiceRequest(
            connection, request,
            [promise](const ServiceReply& reply) {
                // An answer that came back bad or unsuccessful counts as "not there". A request
                // that failed altogether rejects instead, so the script can tell the two apart.
                if (!reply.good || !reply.success()) {
                    promise.Resolve(false);
                    return;
                }
                promise.Resolve(ReplyValue<bool>(reply.message, u"exists"));
            },
            [promise](const std::exception_ptr& failure) { promise.Reject(getReactError(failure)); });
    } catch (...) {
        promise.Reject(getReactError(std::current_exception()));
    }
}

void RNFSManager::readFile(std::string filepath, ReactPromise<std::string> promise) {
    // Done before opening so that a folder or a path ending in a separator is also reported in the
    // ENOENT form.
    if (!fileExists(filepath)) {
        RejectFileNotFound(promise, filepath);
        return;
    }
    try {
        auto file = std::make_shared<FileStream>(filepath, FileMode::Open, FileAccess::Read, FileShare::Read);
        std::int64_t length = file->Length();
        // A length of 2,147,483,647 bytes still passes and one more is refused. The length is
        // fixed here, so bytes added before the worker reads are left out, and readAt copes with a
        // file that became shorter.
        if (length > INT32_MAX) {
            throw IOException("The file is too long. This operation is currently limited to supporting files "
                              "less than 2 gigabytes in size.");
        }
        readOnWorker(promise, std::move(file), filepath, 0, length);
    } catch (...) {
        Reject(promise, filepath, std::current_exception());
    }
}

void RNFSManager::read(std::string filepath, std::int32_t length, std::int32_t position,
                       ReactPromise<std::string> promise) {
    if (!fileExists(filepath)) {
        RejectFileNotFound(promise, filepath);
        return;
    }
    try {
        auto file = std::make_shared<FileStream>(filepath, FileMode::Open, FileAccess::Read, FileShare::Read);
        // The checks follow the opening, so a file that cannot be opened is reported ahead of a
        // bad argument. With both numbers negative, the position is the one named.
        if (position < 0) {
            throw ArgumentException("Non-negative number required. (Parameter 'position')");
        }
        if (length < 0) {
            throw ArgumentException("Non-negative number required. (Parameter 'length')");
        }
        readOnWorker(promise, std::move(file), filepath, position, length);
    } catch (...) {
        Reject(promise, filepath, std::current_exception());
    }
}

void RNFSManager::hash(std::string filepath, std::string algorithm, ReactPromise<std::string> promise) {
    // Looked up before the path is examined, so an unknown name is reported even for a missing
    // file. The pointer leads into a table that lasts as long as the process, so the worker may
    // use it later.
    const DigestEngineFactory* makeEngine = FindHashAlgorithm(algorithm);
    if (makeEngine == nullptr) {
        promise.Reject(getReactError(-1, "Invalid hash algorithm."));
        return;
    }
    if (!fileExists(filepath)) {
        RejectFileNotFound(promise, filepath);
        return;
    }
    runOnWorker(promise, [promise, filepath, makeEngine] {
        try {
            promise.Resolve(HashFile(filepath, *makeEngine));
        } catch (...) {
            // The file can vanish between the check above and the worker's open; Reject then still
            // gives the ENOENT form.
            Reject(promise, filepath, std::current_exception());
        }
    });
}

void RNFSManager::moveFile(std::string filepath, std::string destPath, JSValueObject,
                           ReactPromise<bool> promise) {
    try {
        // The whole move runs on the calling thread, so the promise is settled when the method
        // returns. A folder is not a file here and is refused like a missing source.
        if (!fileExists(filepath)) {
            // Thrown to reach the handler, where Reject replaces this text with the ENOENT
            // message.
            throw FileNotFoundException("Could not find file '" + filepath + "'.");
        }
        requireNonEmpty(destPath);
        moveWithoutReplacing(filepath, destPath);
        promise.Resolve(true);
    } catch (...) {
        Reject(promise, filepath, std::current_exception());
    }
}

void RNFSManager::copyFile(std::string filepath, std::string destPath, JSValueObject,
                           ReactPromise<void> promise) {
    // No check of the source comes first: copyContent fails to open a missing one, and Reject
    // turns that into the ENOENT form.
    runOnWorker(promise, [promise, filepath, destPath] {
        try {
            requireNonEmpty(destPath);
            copyContent(filepath, destPath);
            promise.Resolve();
        } catch (...) {
            Reject(promise, filepath, std::current_exception());
        }
    });
}

void RNFSManager::readDir(std::string directory, ReactPromise<JSValueArray> promise) {
    runOnWorker(promise, [promise, directory] {
        try {
            // Makes the path absolute, so the "path" of the entries is absolute even when the
            // script passed a relative one. An empty path throws here.
            std::string folder = fullPath(directory);
            if (!folderExists(folder)) {
                promise.Reject(getReactError(-1, "Folder does not exist"));
                return;
            }
            // The deleter closes the directory on each way out, including an exception from
            // folderEntry.
            std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
            if (!dir) {
                ThrowFileFailure(errno, directory);
            }
            JSValueArray entries;
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart, so it must be 0 before each call.
            errno = 0;
            while (const dirent* entry = ::readdir(dir.get())) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    entries.emplace_back(folderEntry(folder, name));
                }
                // Cleared again because the work on an entry can leave it set. For a dangling
                // link, the failed stat leaves ENOENT, which would make a normal end look like a
                // failure.
                errno = 0;
            }
            if (errno != 0) {
                ThrowFileFailure(errno, directory);
            }
            promise.Resolve(entries);
        } catch (...) {
            Reject(promise, directory, std::current_exception());
        }
    });
}

void RNFSManager::stat(std::string filepath, ReactPromise<JSValueObject> promise) {
    try {
        requireNonEmpty(filepath);
        // Kept in a variable because the size and the type below depend on it as well. Both tests
        // follow links, so a link is described by its target.
        bool isFile = fileExists(filepath);
        if (!isFile && !folderExists(filepath)) {
            promise.Reject(getReactError(-1, "File does not exist."));
            return;
        }
        // Stays 0 for a folder. A file needs a stat of its own because fileExists answers no more
        // than yes or no.
        std::int64_t size = 0;
        if (isFile) {
            struct stat st {};
            if (::stat(posix(filepath).c_str(), &st) != 0) {
                ThrowFileFailure(errno, filepath);
            }
            size = st.st_size;
        }
        promise.Resolve(JSValueObject{
            {"ctime", ConvertToUnixTimestamp(GetCreationTime(filepath))},
            {"mtime", ConvertToUnixTimestamp(GetLastWriteTime(filepath))},
            {"size", size},
            {"type", static_cast<std::int64_t>(isFile ? FileType : DirectoryType)},
        });
    } catch (...) {
        Reject(promise, filepath, std::current_exception());
    }
}

void RNFSManager::unlink(std::string filepath, ReactPromise<void> promise) {
    try {
        // Without its trailing separators, or "link/" would name the linked folder and empty it.
        std::string path = posix(filepath);
        // The size test keeps "/" from being stripped to an empty path.
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        struct stat st {};
        // lstat looks at the link itself, where folderExists looks through it. Both answers are
        // needed: a link to a folder passes the test below but must not be emptied.
        bool isLink = !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        if (folderExists(filepath)) {
            runOnWorker(promise, [promise, filepath, path, isLink] {
                try {
                    // A link to a folder goes as a link; remove_all never follows the links inside.
                    std::error_code error;
                    if (isLink) {
                        fs::remove(path, error);
                    } else {
                        fs::remove_all(path, error);
                    }
                    // The error-code forms are used so that a failure is raised with the script's
                    // own path. Something already gone when the worker runs is no error to either
                    // call, and the promise resolves.
                    if (error) {
                        ThrowFileFailure(error.value(), filepath);
                    }
                    promise.Resolve();
                } catch (...) {
                    Reject(promise, filepath, std::current_exception());
                }
            });
            return;
        }
        if (fileExists(filepath)) {
            runOnWorker(promise, [promise, filepath, path] {
                try {
                    // This removes the name itself, so for a link to a file the link goes and its
                    // target stays.
                    if (::unlink(path.c_str()) != 0) {
                        ThrowFileFailure(errno, filepath);
                    }
                    promise.Resolve();
                } catch (...) {
                    Reject(promise, filepath, std::current_exception());
                }
            });
            return;
        }
        // Reached when neither test held: nothing is there, or it is neither a regular file nor a
        // folder.
        promise.Reject(getReactError(-1, "File does not exist."));
    } catch (...) {
        Reject(promise, filepath, std::current_exception());
    }
}

void RNFSManager::mkdir(std::string filepath, JSValueObject, ReactPromise<void> promise) {
    runOnWorker(promise, [promise, filepath] {
        try {
            requireNonEmpty(filepath);
            struct stat st {};
            // Tested first so that a file in the way gets a message of its own. An existing folder
            // passes, and create_directories reports no error for it, so repeating the call
            // resolves.
            if (::stat(posix(filepath).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
                throw IOException("Cannot create '" + filepath +
                                  "' because a file or directory with the same name already exists.");
            }
            std::error_code error;
            // Missing parents are created too: for "a/b/c" with only "a" present, both "b" and "c"
            // are made.
            fs::create_directories(posix(filepath), error);
            if (error) {
                ThrowFileFailure(error.value(), filepath);
            }
            promise.Resolve();
        } catch (...) {
            Reject(promise, filepath, std::current_exception());
        }
    });
}

void RNFSManager::downloadFile(JSValueObject options, ReactPromise<JSValueObject> promise) {
    // The jobs hold the context, never the module: they may end after it.
    auto sendEvent = [context = _reactContext](const std::string& eventName, JSValueObject params) {
        SendEvent(context, eventName, std::move(params));
    };
    // The client is dereferenced here, so this must not run after Finalize has released it. Set-up
    // failures take the same Reject as the file methods, with the destination as the path.
    DownloadFile(options, std::move(promise), _tasks, _taskJobIDs, *_httpClient, std::move(sendEvent),
                 [](const ReactPromise<JSValueObject>& rejected, const std::string& path,
                    std::exception_ptr failure) { Reject(rejected, path, failure); });
}

void RNFSManager::stopDownload(std::int32_t jobId) {
    StopDownload(jobId, _tasks, _taskJobIDs);
}

// Takes the context as an argument instead of reading the member, so that a download's event
// callback can use it without the module.
void RNFSManager::SendEvent(const ReactContext& context, const std::string& eventName, JSValueObject params) {
    context.EmitJSEvent("RCTDeviceEventEmitter", eventName, JSValue(std::move(params)));
}

void RNFSManager::Finalize() {
    FinalizeDownloads(_tasks, _taskJobIDs, _httpClient);
}

void RNFSManager::getFSInfo(ReactPromise<JSValueObject> promise) {
    runOnWorker(promise, [promise] {
        try {
            auto folder = ApplicationData::Current().LocalFolder();
            // The wait for the properties blocks a worker rather than the script's call.
            auto values = StorageItemContentProperties(folder)
                              .RetrievePropertiesAsync({u"System.FreeSpace", u"System.Capacity"})
                              .get();
            auto freeSpace = unbox_value<std::uint64_t>(values.at(u"System.FreeSpace"));
            auto capacity = unbox_value<std::uint64_t>(values.at(u"System.Capacity"));
            promise.Resolve(JSValueObject{{"freeSpace", freeSpace}, {"totalSpace", capacity}});
        } catch (const std::exception& error) {
            // The cause goes to the debug log alone; the script gets one fixed message whatever
            // failed, including a missing or differently typed property.
            log(std::string("getFSInfo: ") + error.what());
            promise.Reject(getReactError(-1, "getFSInfo is not available"));
        }
    });
}

void RNFSManager::touch(std::string filepath, double mtime, double ctime, ReactPromise<std::string> promise) {
    runOnWorker(promise, [promise, filepath, mtime, ctime] {
        try {
            if (!fileExists(filepath)) {
                // The stream is there for its side effect of creating an empty file. It closes at
                // the end of this block, before the times are set by path, so its exclusive
                // sharing does not stand in their way.
                FileStream created(filepath, FileMode::OpenOrCreate, FileAccess::ReadWrite, FileShare::None);
            }
            // The script gives the last-write time first and the creation time second, the reverse
            // of the order in which they are applied here.
            SetCreationTime(filepath, ConvertFromUnixTimestamp(ctime));
            SetLastWriteTime(filepath, ConvertFromUnixTimestamp(mtime));
            // The answer is the absolute, normalised path, which can differ from the argument: in
            // the folder "/data", "x/../a.txt" comes back as "/data/a.txt".
            promise.Resolve(fullPath(filepath));
        } catch (...) {
            Reject(promise, filepath, std::current_exception());
        }
    });
}

} // namespace winrt::RNFS
