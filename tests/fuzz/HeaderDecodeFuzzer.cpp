// One header value through every header rule.

#include "mail/HeaderDecode.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The length comes from size, so embedded NULs and a missing terminator reach every decoder
    // unchanged.
    const std::string value(reinterpret_cast<const char*>(data), size);
    // RunUnit may call this up to three times; every call only reads value, so each run does the
    // same work.
    norvane::fuzz::RunUnit([&] {
        (void)norvane::DecodeSubject(value);
        const norvane::MailFrom from = norvane::ParseFrom(value);
        if (from.address.size() > value.size())
            __builtin_trap();  // the address is a piece of the value
        (void)norvane::FormatMailDate(value);
        (void)norvane::ParseMailDate(value);
        (void)norvane::Base64DecodeBytes(value);
        (void)norvane::QDecodeBytes(value);
        (void)norvane::Utf8ToAnsi(value);
        (void)norvane::GbToAnsi(value);
        (void)norvane::CollapseRuns(value, '\'');
    });
    // Failures show only as a trap or RunUnit's abort; the return is always zero.
    return 0;
}
