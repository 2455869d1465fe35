// The digests the module offers, by the names the script gives ("md5", "sha1", "sha256", "sha384",
// "sha512", matched exactly), through OpenSSL's EVP interface.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct evp_md_ctx_st;

namespace winrt::RNFS {

using DigestEngine = std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)>;
using DigestEngineFactory = std::function<DigestEngine()>;

// Filled once per process on first use; never changes. Each routine makes a new, reset engine.
const std::vector<std::pair<std::string, DigestEngineFactory>>& HashAlgorithms();
// The routine for a name, or null.
const DigestEngineFactory* FindHashAlgorithm(const std::string& name);

// Streams the file (opened for reading, shared for reading only) through one buffer into the engine and
// answers the digest in lower-case hexadecimal. Failures raise the runtime's file failures.
std::string HashFile(const std::string& path, const DigestEngineFactory& makeEngine);

} // namespace winrt::RNFS
