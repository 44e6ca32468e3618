// One answer file through the XML loader and the readers of the quota and
// version answers.

#include "services/HttpClient.h"
#include "services/SmsClient.h"
#include "services/VersionCheck.h"
#include "services/XmlAnswer.h"
#include "tests/fuzz/FuzzSupport.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstdio>
#include <string>

// Each input is tried two ways: written to a file for the three file readers, and kept as a string
// for the two text helpers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    norvane::fuzz::UsePrivateDataDir();
    // Both are static, so the path is looked up once and every later input overwrites the same
    // file.
    static const std::string kFile = "fuzz_answer.xml";
    static const std::string path = norvane::ResponseFilePath(kFile, "");
    FILE* out = std::fopen(path.c_str(), "wb");
    // If the file cannot be opened, the input is skipped.
    if (!out)
        return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    // Built with the size, so bytes after an embedded NUL reach XmlNestingDepth, while AtoiText
    // gets c_str and stops at the first NUL.
    const std::string text(reinterpret_cast<const char*>(data), size);

    norvane::fuzz::RunUnit([&] {
        (void)norvane::XmlNestingDepth(text);
        (void)norvane::AtoiText(text.c_str());
        TiXmlDocument doc;
        (void)norvane::LoadXmlAnswerFile(path, doc);
        (void)norvane::ParseQuotaFile(kFile, "");
        norvane::VersionInfo info;
        (void)norvane::ReadVersionAnswer(path, info);
    });
    return 0;
}
