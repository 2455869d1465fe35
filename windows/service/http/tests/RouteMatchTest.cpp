// The routes found without regular expressions against the route table's own patterns: every path of
// a table and of a bounded enumeration must get the same route and the same path check from both.
#include "http/RouteMatch.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace tervalo::service;

namespace {

// Compares routeOf and holdsRoutePattern with the regular expressions of routeTable, which serve
// as the reference. Patterns compiles the table once per test and answers the same two questions:
// which route matches the whole path, and whether some pattern occurs anywhere in it. One test
// walks a list of chosen paths, the other builds short names behind known prefixes. A change to
// the route table therefore changes the expected answers without an edit here.
struct Patterns {
    std::vector<std::pair<RouteId, std::regex>> compiled;
    Patterns() {
        for (const auto& [id, pattern] : routeTable()) {
            compiled.emplace_back(static_cast<RouteId>(id), std::regex(pattern, std::regex::ECMAScript));
        }
    }
    // Walks the table in its order and returns the first pattern that matches the path from start
    // to end, so where two patterns fit, the earlier entry wins.
    std::optional<RouteId> fullMatch(const std::string& path) const {
        for (const auto& [id, pattern] : compiled) {
            if (std::regex_match(path, pattern)) {
                return id;
            }
        }
        return std::nullopt;
    }
    // Searches instead of matching, so a path like /x/list/y can hold a pattern and still have no
    // route. The two answers are compared separately for that reason.
    bool found(const std::string& path) const {
        for (const auto& [id, pattern] : compiled) {
            if (std::regex_search(path, pattern)) {
                return true;
            }
        }
        return false;
    }
};

void expectSameAsPatterns(const Patterns& patterns, const std::string& path) {
    // PrintToString makes line breaks and NUL visible in the failure message.
    EXPECT_EQ(routeOf(path), patterns.fullMatch(path)) << testing::PrintToString(path);
    EXPECT_EQ(holdsRoutePattern(path), patterns.found(path)) << testing::PrintToString(path);
}

TEST(RouteMatchTest, PathsOfPlayersAndAttackersGetTheRouteOfThePatterns) {
    Patterns patterns;
    // In ECMAScript a dot matches neither \n nor \r, so wherever a pattern holds one, a line break
    // in the path changes the result; several entries place one before, between or after the
    // digits. The entry with a NUL gives its length, 13, as the literal would otherwise end after
    // the digit.
    const std::vector<std::string> paths = {"/list",
                                            "/list/",
                                            "/list/extra",
                                            "/x/list/y",
                                            "/lis",
                                            "/LIST",
                                            "",
                                            "/",
                                            "/foo",
                                            "/post/12.jpg",
                                            "/post/1/abc",
                                            "/post/1.",
                                            "/post/1x",
                                            "/post/12",
                                            "/post/abc",
                                            "/post/1\nx",
                                            "/post/1\rx",
                                            "/post/\n1x",
                                            "/video/1.mp4",
                                            "/video/5with space.mp4",
                                            "/video/1/b/11.mp4",
                                            "/video/abc",
                                            "/video/",
                                            "/x/video/1.mp4",
                                            "/video//video/1.mp4",
                                            "/video/1\n.mp4",
                                            std::string("/video/1\0.mp4", 13),
                                            "/subtitle_list/12.mp4",
                                            "/subtitle_list/1",
                                            "/subtitle/12.mp4/a.srt",
                                            "/subtitle/12.mp4/",
                                            "/subtitle/12/a.srt",
                                            "/subtitle/123/a",
                                            "/subtitle/1\n3/a",
                                            "/subtitle/11\n/a",
                                            "/subtitle/12.mp4",
                                            "/subtitle/12.mp4/%5C..",
                                            "/subtitle/1a//",
                                            "/a/subtitle/1ab/c/list",
                                            "/video/1.mp4/../../etc/passwd",
                                            "/%25s%25n"};
    for (const auto& path : paths) {
        expectSameAsPatterns(patterns, path);
    }
}

TEST(RouteMatchTest, EveryShortNameAfterEveryPrefixGetsTheRouteOfThePatterns) {
    Patterns patterns;
    const std::vector<std::string> prefixes = {"/list",      "/post/", "/video/",           "/subtitle_list/",
                                               "/subtitle/", "/x",     "/video/1/subtitle/"};
    // The explicit length of 7 keeps the trailing NUL as a character of the alphabet.
    const std::string alphabet("1a/\n\r \0", 7);
    std::vector<std::string> names = {""};
    // Each round extends the names of the previous length, held between begin and end, by each of
    // the seven characters. Four rounds give 1 + 7 + 49 + 343 + 2401 = 2801 names of length 0 to
    // 4.
    for (std::size_t begin = 0, length = 0; length < 4; ++length) {
        // Taken before the loop because the vector grows during it.
        std::size_t end = names.size();
        for (std::size_t i = begin; i < end; ++i) {
            for (char c : alphabet) {
                names.push_back(names[i] + c);
            }
        }
        begin = end;
    }
    // The extra /a moves the prefix away from the start of the path, where a search may still
    // succeed but a whole match may not. In all 2 x 7 x 2801 = 39214 paths are compared, so longer
    // names or a larger alphabet quickly cost run time.
    for (const auto& before : {std::string(), std::string("/a")}) {
        for (const auto& prefix : prefixes) {
            for (const auto& name : names) {
                expectSameAsPatterns(patterns, before + prefix + name);
            }
        }
    }
}

} // namespace
