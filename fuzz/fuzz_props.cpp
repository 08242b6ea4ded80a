// fuzz_props.cpp: the exported SummaryInformation and DocumentSummaryInformation
// readers over arbitrary bytes, each with a fresh record, selector and
// character stream. Seeds come from the property-set builder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shw3_files.h"
#include "shw3_loader.h"
#include "shw3_propbuilder.h"
#include "shw3_sink.h"

namespace {

const shw3host::Filter& loadedFilter() { return shw3host::Filter::shared(SHW3_FILTER_PATH); }

// Every tag the readers open must be closed, innermost first.
class BalanceSink : public shw3host::OutputSink {
public:
    std::vector<uint32_t> open;
    void openTag(uint32_t tag, uint32_t, const void*) override { open.push_back(tag); }
    void closeTag(uint32_t tag, uint32_t) override {
        if (open.empty() || open.back() != tag) std::abort();
        open.pop_back();
    }
};

void writeSeed(const std::filesystem::path& folder, const char* name, const shw3testing::Bytes& bytes) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const shw3host::Filter& filter = loadedFilter();
    const std::vector<uint8_t> bytes(data, data + size);
    for (const char* name : {"SUMHandleSummaryInformation", "SUMHandleDocumentSummaryInformation"}) {
        auto reader = reinterpret_cast<SUMHandleStreamFn>(filter.symbol(name));
        if (reader == nullptr) std::abort();
        BalanceSink sink;
        shw3host::ProcHandle proc(filter);
        shw3host::installSink(filter, proc.get(), &sink);
        shw3host::MemoryFile file(bytes);
        VwCharStream stream{};
        stream.file = file.handle();
        uint32_t selector = SO_CHARSET_DEFAULT;
        int32_t result = reader(&stream, &selector, proc.get());
        if ((result != 0 && result != 1) || !sink.open.empty()) std::abort();
    }
    return 0;
}

extern "C" void LLVMFuzzerWriteSeeds(const char* folder) {
    using namespace shw3testing;
    const std::filesystem::path dir(folder);
    writeSeed(dir, "summary", summaryInformationStream({.title = "Title",
                                                        .subject = "Subject",
                                                        .author = "Author",
                                                        .keywords = "k",
                                                        .comments = "c",
                                                        .lastAuthor = "l",
                                                        .revision = "1",
                                                        .created = 125911584000000000ull}));
    writeSeed(dir, "summary-utf8", summaryInformationStream({.codePage = 65001, .title = "\xE2\x82\xAC\xC3\xA9"}));
    writeSeed(dir, "summary-sjis", summaryInformationStream({.codePage = 932, .title = "\x82\xA0\x41"}));

    PropertySet typed;
    typed.sections.push_back(Section{.format = kSummaryFormat,
                                     .properties = {{PIDSI_TITLE, i4(-2)},
                                                    {PIDSI_SUBJECT, r8(1.5)},
                                                    {PIDSI_AUTHOR, boolean(1)},
                                                    {PIDSI_KEYWORDS, lpwstr(u"wide")},
                                                    {PIDSI_COMMENTS, filetime(1, 2)},
                                                    {PIDSI_LASTAUTHOR, i2(3)}}});
    typed.sections.push_back(Section{.format = kSummaryFormat, .properties = {{PID_CODEPAGE, codePage(950)}}});
    writeSeed(dir, "summary-types", build(typed));

    writeSeed(dir, "docsummary", documentSummaryInformationStream({.category = "Cat",
                                                                   .manager = "Boss",
                                                                   .company = "Firm",
                                                                   .user = {{"Client", lpstr("Acme")},
                                                                            {"Count", i4(3)},
                                                                            {"Done", boolean(0)},
                                                                            {"Wide", lpwstr(u"w")}}}));
}
