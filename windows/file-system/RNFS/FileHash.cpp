// File digests through OpenSSL.
#include "RNFS/FileHash.h"

#include "storage/FileFailure.h"
#include "storage/FileStream.h"

#include <fcntl.h>
#include <openssl/evp.h>

namespace winrt::RNFS {

namespace {

// Large enough that a read costs far less than hashing what it brings, small enough to stay in cache.
constexpr size_t kBufferSize = 512 * 1024;

// Keeps OpenSSL's getter rather than its result, so the algorithm is looked up when an engine is
// made. A new context for each call lets several workers hash at once without sharing state.
DigestEngineFactory factory(const EVP_MD* (*digest)()) {
    return [digest] {
        DigestEngine engine(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // The null test must come first, since the initialisation needs a context. EVP calls
        // report success as 1.
        if (!engine || EVP_DigestInit_ex(engine.get(), digest(), nullptr) != 1) {
            throw std::runtime_error("The hash algorithm could not be started.");
        }
        return engine;
    };
}

} // namespace

const std::vector<std::pair<std::string, DigestEngineFactory>>& HashAlgorithms() {
    // Callers keep pointers into this table beyond the call, as RNFSManager::hash does for its
    // worker, so it must stay static and unmodified.
    static const std::vector<std::pair<std::string, DigestEngineFactory>> s_hashAlgorithms{
        {"md5", factory(EVP_md5)},       {"sha1", factory(EVP_sha1)},     {"sha256", factory(EVP_sha256)},
        {"sha384", factory(EVP_sha384)}, {"sha512", factory(EVP_sha512)},
    };
    return s_hashAlgorithms;
}

const DigestEngineFactory* FindHashAlgorithm(const std::string& name) {
    for (const auto& [algorithm, makeEngine] : HashAlgorithms()) {
        if (algorithm == name) {
            return &makeEngine;
        }
    }
    return nullptr;
}

std::string HashFile(const std::string& path, const DigestEngineFactory& makeEngine) {
    using namespace Windows::Storage;
    DigestEngine engine = makeEngine();
    std::string hex;
    {
        FileStream file(path, FileMode::Open, FileAccess::Read, FileShare::Read);
        ::posix_fadvise(file.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
        std::vector<unsigned char> buffer(kBufferSize);
        // A read of 0 bytes ends the loop, so an empty file gets the digest of no input. Only the
        // n bytes just read are hashed: with full reads, 1,300,000 bytes arrive as 524,288,
        // 524,288 and 251,424.
        while (size_t n = file.Read(buffer.data(), buffer.size())) {
            if (EVP_DigestUpdate(engine.get(), buffer.data(), n) != 1) {
                throw IOException("The hash of '" + path + "' could not be computed.");
            }
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(engine.get(), digest, &length) != 1) {
        throw IOException("The hash of '" + path + "' could not be computed.");
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, and both halves even when zero: 0x0A becomes "0a". A 32-byte SHA-256
        // digest thus gives 64 characters.
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 0xF]);
    }
    return hex;
}

} // namespace winrt::RNFS
