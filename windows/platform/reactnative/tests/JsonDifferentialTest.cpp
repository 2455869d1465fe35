// Each text read and written back by our JSON code and by Node's JSON.parse/JSON.stringify, compared. The
// only difference allowed is the documented one: a lone surrogate reads as U+FFFD.
#include "reactnative/JSValueJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace winrt::Microsoft::ReactNative;

// For a depth of 2 this gives [[0]]. The depth must not be negative, as it is cast to an unsigned
// length.
std::string nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') + "0" + std::string(static_cast<size_t>(depth), ']');
}

// Each text must stay on one line, because the script splits its input at line breaks. The test
// calls this twice and pairs results by index, so the order must be the same each time.
std::vector<std::string> cases() {
    return {
        "0." + std::string(400, '0') + "1",
        "-0." + std::string(400, '0') + "1",
        "1" + std::string(400, '0') + "e-390",
        "1" + std::string(400, '0'),
        "0.0000000000000000000000000000000000000000000000000001e-300",
        "1e400",
        "-1e400",
        "1e-400",
        "123e-2147483648",
        "1e99999999999999999999",
        "-0",
        "-0.0",
        "0e10",
        "1e21",
        "1e-7",
        "5e-324",
        "1.7976931348623157e308",
        "12345678901234567890",
        "0.1",
        "\"\\ud800\"",
        "\"a\\udc00b\"",
        "\"\\ud83d\\ude00\"",
        "{\"a\":1,\"b\":2,\"a\":3}",
        "{\"x\":{\"y\":[1,{\"x\":2,\"x\":[]}]}}",
        nested(200),
        "[1.5,-2.25e-3,\"\\u0000\",true,null]",
    };
}

TEST(JsonDifferentialTest, ReadAndWrittenBackAsNodeDoes) {
    // The process id keeps test processes running at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("jsondiff-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto input = dir / "cases.txt";
    {
        // The inner scope closes the stream, so that the whole file is written before Node reads
        // it.
        std::ofstream out(input);
        for (const auto& text : cases()) {
            out << text << '\n';
        }
    }
    // Lone surrogates made well-formed on Node's side: the one documented difference.
    const std::string script =
        "const wf = v => typeof v === 'string' ? v.toWellFormed() : Array.isArray(v) ? v.map(wf) :"
        " v && typeof v === 'object' ? Object.fromEntries(Object.entries(v).map(([k, x]) => "
        "[k.toWellFormed(),"
        " wf(x)])) : v;"
        "for (const line of require('fs').readFileSync(process.argv[2], 'utf8').split('\\n').slice(0, -1))"
        " console.log(JSON.stringify(wf(JSON.parse(line))));";
    auto scriptPath = dir / "roundtrip.js";
    // The temporary stream is closed at the end of this statement, before the command starts.
    std::ofstream(scriptPath) << script;
    // Node puts itself and the script in the first two places of process.argv, so the input path
    // is the argv[2] the script reads.
    std::string command = "node " + scriptPath.string() + " " + input.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> expected;
    char buffer[65536];
    std::string line;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        // A result longer than the buffer arrives in several pieces, so they are gathered until
        // one ends in a line break. Adding the buffer as a C string loses nothing, since
        // JSON.stringify writes a NUL as an escape.
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            expected.push_back(line);
            line.clear();
        }
    }
    // The status is nonzero when Node can't be started or JSON.parse throws on a case, so a
    // partial list is never compared.
    ASSERT_EQ(::pclose(pipe), 0);
    std::filesystem::remove_all(dir);
    auto texts = cases();
    // Makes expected[i] valid for each index in the loop below.
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        auto parsed = ParseJSValue(texts[i]);
        ASSERT_TRUE(parsed.value) << texts[i].substr(0, 80) << ": " << parsed.error;
        EXPECT_EQ(ToJsonText(*parsed.value), expected[i]) << "case " << i << ": " << texts[i].substr(0, 80);
    }
}

TEST(JsonDifferentialTest, NestingPastTheLimitIsRefused) {
    // Built from the constant, so the test follows the limit if it changes.
    EXPECT_TRUE(ParseJSValue(nested(static_cast<int>(kMaxJsonDepth) - 1)).value);
    EXPECT_FALSE(ParseJSValue(nested(static_cast<int>(kMaxJsonDepth) + 1)).value);
}

// These go through the conversion of text to a number, not through ParseJSValue, with the same
// long spellings as above.
TEST(ScriptNumberText, VanishingDecimalsReadAsZero) {
    EXPECT_EQ(JSValue(std::string("0." + std::string(400, '0') + "1")).AsDouble(), 0.0);
    // A 1 with 400 zeros is 1e400, and e-390 brings it down to 1e10. Converting the digits to a
    // double before applying the exponent would already have given infinity.
    EXPECT_EQ(JSValue(std::string("1" + std::string(400, '0') + "e-390")).AsDouble(), 1e10);
    EXPECT_TRUE(std::isinf(JSValue(std::string("1" + std::string(400, '0'))).AsDouble()));
}

} // namespace
