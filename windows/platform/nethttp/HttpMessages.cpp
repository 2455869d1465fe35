// Response bodies handed out as streams.
#include "nethttp/HttpMessages.h"

namespace System::Net::Http {

winrt::Windows::Foundation::IAsyncOperation<std::shared_ptr<Stream>> HttpContent::ReadAsStreamAsync() const {
    return winrt::Windows::Foundation::IAsyncOperation<std::shared_ptr<Stream>>::from_value(
        std::make_shared<Stream>(source_));
}

} // namespace System::Net::Http
