// kestrel_msgcatc: builds one catalog file from its text sources.
//   kestrel_msgcatc <output.cat> <source.txt>...
// Each source holds one language; all problems of all sources are reported
// before the tool fails, so one build shows every mistake. The output is
// written to a temporary name and renamed, so a failed build never leaves
// a half-written catalog that a later run would pick up.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "core/catalog/CatalogFile.h"
#include "core/io/AtomicFileWriter.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: kestrel_msgcatc <output.cat> <source.txt>...\n";
        return 2;
    }
    std::vector<kestrel::CatalogEntry> entries;
    std::vector<std::string> errors;
    std::set<int> languages;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            errors.push_back(std::string(argv[i]) + ": cannot be read");
            continue;
        }
        std::vector<kestrel::CatalogEntry> own;
        kestrel::ParseCatalogSource(in, argv[i], &own, &errors);
        if (!own.empty() && !languages.insert(own.front().langId).second) {
            errors.push_back(std::string(argv[i]) + ": language " +
                             std::to_string(own.front().langId) + " given by another source too");
        }
        entries.insert(entries.end(), own.begin(), own.end());
    }
    for (const std::string& e : errors) std::cerr << e << "\n";
    if (!errors.empty()) return 1;

    std::string out = argv[1];
    kestrel::AtomicFileWriter file(out, ".part-");
    if (!file.Open(kestrel::DefaultCreateMode()) ||
        !file.Write(kestrel::SerializeCatalog(entries))) {
        std::cerr << (file.TempPath().empty() ? out : file.TempPath()) << ": cannot be written\n";
        return 1;
    }
    switch (file.Commit(kestrel::AtomicFileWriter::Sync::kFile)) {
        case kestrel::AtomicFileWriter::CommitResult::kOk:
            break;
        case kestrel::AtomicFileWriter::CommitResult::kWriteFailed:
            std::cerr << file.TempPath() << ": cannot be written\n";
            return 1;
        case kestrel::AtomicFileWriter::CommitResult::kReplaceFailed:
            std::perror(out.c_str());
            return 1;
    }
    return 0;
}
