// Built catalogs are read at every start from the program's folder or the
// data folder, and every text found there goes through the placeholder and
// insert rules. The input is a whole .cat file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalog/CatalogFile.h"
#include "core/catalog/MessageCatalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    kestrel::CatalogTexts texts;
    if (!kestrel::ParseCatalogFile(in, &texts)) return 0;
    // Sorted by key, one record per key.
    for (std::size_t i = 1; i < texts.size(); ++i) {
        if (texts[i - 1].first >= texts[i].first) std::abort();
    }
    static const std::vector<std::string> inserts = {"a", "%1", "",  "%n", "x", "y",
                                                     "z", "w",  "v", "u",  "t"};
    for (const auto& t : texts) {
        kestrel::PlaceholderNumber(t.second);
        kestrel::FormatInserts(t.second, inserts);
    }
    return 0;
}
