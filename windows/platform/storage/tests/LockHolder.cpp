// Test helper: holds a file open in another process, with the share mode of a reader or a writer, until its
// descriptor 4 reaches end of file. Says "held" (or the failure) on descriptor 3 once the file is open.
#include "storage/FileFailure.h"
#include "storage/FileStream.h"

#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    using namespace winrt::Windows::Storage;
    if (argc != 3) {
        return 2;
    }
    std::string answer;
    try {
        bool reader = std::string(argv[2]) == "read";
        FileStream file(argv[1], reader ? FileMode::Open : FileMode::OpenOrCreate,
                        reader ? FileAccess::Read : FileAccess::Write,
                        reader ? FileShare::Read : FileShare::None);
        answer = "held";
        (void)!::write(3, answer.data(), answer.size());
        ::close(3);
        char byte = 0;
        while (::read(4, &byte, 1) > 0) {
        }
        return 0;
    } catch (const std::exception& error) {
        answer = error.what();
        (void)!::write(3, answer.data(), answer.size());
        return 1;
    }
}
