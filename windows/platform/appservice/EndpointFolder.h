// Where an app's App Service endpoint listens: a socket in a folder that only the user can open.
// The base is TERVALO_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tervalo, else /tmp/tervalo-<uid>.
#pragma once

#include <string>

namespace tervalo::appservice {

// The folder of a package's endpoint. Throws hresult_invalid_argument for a family name that is not a
// plain name (letters, digits, ".", "_", "-").
std::string endpointFolder(const std::string& packageFamilyName);
std::string endpointSocketPath(const std::string& packageFamilyName);

// Makes the endpoint folder private to the user, checking before it creates: the base above it is made
// (mode 0700, with missing parents) only when absent, must then be a private folder (not a link, this
// user's, mode without group or other bits), and the endpoint folder is made inside it without following
// links and checked the same way. Throws hresult_error otherwise.
void ensurePrivateFolder(const std::string& folder);
// Whether the folder exists, is not a link, belongs to this user and only the user can open it.
bool isPrivateFolder(const std::string& folder);
// Whether the endpoint folder and the base above it are both private folders.
bool isPrivateEndpointFolder(const std::string& folder);

} // namespace tervalo::appservice
