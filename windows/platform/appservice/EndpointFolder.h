// Where an app's App Service endpoint listens: a socket in a folder that only the user can open.
// The base is TERVALO_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tervalo, else /tmp/tervalo-<uid>.
#pragma once

#include <string>

namespace tervalo::appservice {

// The folder of a package's endpoint. Throws hresult_invalid_argument for a family name that is not a
// plain name (letters, digits, ".", "_", "-").
std::string endpointFolder(const std::string& packageFamilyName);
std::string endpointSocketPath(const std::string& packageFamilyName);

// Makes the folder and its parents as needed (mode 0700) and checks that it belongs to this user and that
// no one else can open it; throws hresult_error otherwise.
void ensurePrivateFolder(const std::string& folder);
// Whether the folder exists, belongs to this user and only the user can open it.
bool isPrivateFolder(const std::string& folder);

} // namespace tervalo::appservice
