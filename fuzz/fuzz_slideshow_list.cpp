// Slide-show list files are read back from the projector, where other tools
// write them too. The input is the file's content. What is read must be
// written and read back unchanged, since the editor saves what it loaded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/slideshow/SlideShowList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> rows;
    if (!kestrel::ParseSlideShowList(content, rows)) {
        if (!rows.empty()) std::abort();  // a refused file leaves the rows alone
        return 0;
    }
    for (const std::string& row : rows) {
        if (row.empty() || row.find('\n') != std::string::npos) std::abort();
    }
    std::vector<std::string> back;
    if (!kestrel::ParseSlideShowList(kestrel::FormatSlideShowList(rows), back)) std::abort();
    if (back != rows) std::abort();
    return 0;
}
