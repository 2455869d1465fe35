// The app `tervalo` as a process: started from the package folder with a test bundle, driven through its
// control channel, and talking to the real TervaloService.
#include "AppProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using tervalo::app::testing::AppOptions;
using tervalo::app::testing::AppProcess;
using namespace std::chrono_literals;

// Runs the real app as a child process and judges it from outside, by its state replies, its
// standard output and error, and its exit status. A test writes JSON lines to the control channel,
// then waits for a line the script prints or asks for the state, and compares what comes back. The
// scenario in AppOptions selects the behaviour under test, from window layout to service calls and
// failing scripts. Output arrives asynchronously, so tests wait for a known line or for the exit
// before they count events.
class AppProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique suffix over the XXXXXX, so the pattern has to be a writable
        // array and not a pointer to a literal. If it fails, the fatal assertion ends SetUp and
        // the test body is not run.
        char pattern[] = "/tmp/apptest-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // The app is a local of the test body and is destroyed before TearDown runs, so its process is
    // dealt with before its folder goes.
    void TearDown() override { fs::remove_all(dir_); }

    static bool hasKey(const Json::Value& line, const char* key) {
        // The kind is tested first because JsonCpp raises an error when isMember is asked of a
        // number, string or array; such a line should just not match.
        return line.isObject() && line.isMember(key);
    }
    // Matches a step by its whole name, so waiting for "relaunchNewVersion" is not satisfied by
    // "relaunchNewVersion.missing". The name is captured by copy, which lets the predicate outlive
    // the argument.
    static std::function<bool(const Json::Value&)> step(const std::string& name) {
        return [name](const Json::Value& line) { return line.isObject() && line["step"].asString() == name; };
    }
    // Works on a snapshot, since output() returns a copy: events printed later are missing from
    // the result. Callers therefore wait for the expected count or for the app's exit first. The
    // order of printing is kept.
    static std::vector<Json::Value> events(const AppProcess& app) {
        std::vector<Json::Value> found;
        for (const auto& line : app.output()) {
            if (hasKey(line, "event")) {
                found.push_back(line);
            }
        }
        return found;
    }
    // The page's element sizes as the state reports them.
    static std::string layout(const Json::Value& state) {
        const Json::Value& elements = state["frame"]["elements"];
        // std::to_string prints a double with six decimals, which is why the expected texts look
        // like "905.000000x610.000000 bar 595.000000". An element missing from the state reads as
        // 0.
        return std::to_string(elements["rootRelativePanel"]["width"].asDouble()) + "x" +
               std::to_string(elements["rootRelativePanel"]["height"].asDouble()) + " bar " +
               std::to_string(elements["AppTitleBar"]["width"].asDouble());
    }

    fs::path dir_;
};

TEST_F(AppProcessTest, ScriptSeesTheModuleNamesOfThePackages) {
    AppProcess app(dir_);
    app.send(R"({"type":"launch"})");
    auto modules = app.waitForOutput([](const Json::Value& line) { return hasKey(line, "modules"); });
    ASSERT_TRUE(modules) << app.errors();
    std::vector<std::string> names;
    for (const auto& name : (*modules)["modules"]) {
        names.push_back(name.asString());
    }
    // The whole list is compared in order, so a missing, additional or moved module fails the
    // test.
    EXPECT_EQ(names,
              (std::vector<std::string>{"OrvelApplicationService", "OrvelFFmpeg", "OrvelHttpServer",
                                        "OrvelKeyBoard", "OrvelKeyService", "OrvelKestrin", "RNFSManager"}));
}

TEST_F(AppProcessTest, LaunchShowsTheMainPageWithItsArgumentsAndSetsUpTheWindow) {
    // The second pass launches with an empty argument string, which must still arrive as the
    // page's parameter; an activation, by contrast, gives the page no parameter.
    for (const std::string arguments : {"--open \"a b\"", ""}) {
        AppProcess app(dir_);
        Json::Value launch;
        launch["type"] = "launch";
        launch["arguments"] = arguments;
        // The writer escapes the quotes inside the first argument string, so that it stays one
        // valid JSON line.
        app.send(Json::FastWriter().write(launch));
        Json::Value state = app.state();
        // This check is fatal because the following lines index entry 0 of the history.
        ASSERT_EQ(state["frame"]["history"].size(), 1u) << state.toStyledString() << app.errors();
        EXPECT_EQ(state["frame"]["history"][0]["page"], "MainPage");
        EXPECT_EQ(state["frame"]["history"][0]["parameter"], arguments);
        EXPECT_EQ(state["window"]["activations"], 1);
        // An activation while the page shows leaves the history alone.
        app.send(R"({"type":"activate","uri":"tervalo:again"})");
        state = app.state();
        EXPECT_EQ(state["frame"]["history"].size(), 1u);
        EXPECT_EQ(state["window"]["activations"], 2);

        // Exactly one window attribute may be set: 33 is DWMWA_WINDOW_CORNER_PREFERENCE and 2 is
        // DWMWCP_ROUND, passed as a value of 4 bytes.
        EXPECT_EQ(state["dwm"].size(), 1u);
        EXPECT_EQ(state["dwm"][0]["attribute"], 33);
        EXPECT_EQ(state["dwm"][0]["value"], 2);
        EXPECT_EQ(state["dwm"][0]["size"], 4);
        EXPECT_EQ(state["dwm"][0]["window"], "main");
        const Json::Value& colors = state["titleBarColors"];
        // Joins a colour's components in array order, with a comma after each, so one comparison
        // covers them together. A colour missing from the state gives an empty text and fails.
        auto argb = [&](const char* name) {
            std::string text;
            for (const auto& part : colors[name]) {
                text += std::to_string(part.asInt()) + ",";
            }
            return text;
        };
        EXPECT_EQ(argb("ButtonBackgroundColor"), "0,255,255,255,");
        EXPECT_EQ(argb("ButtonForegroundColor"), "0,159,159,159,");
        EXPECT_EQ(argb("ButtonInactiveBackgroundColor"), "0,255,255,255,");
        // Hover and pressed differ from the resting background in the first component alone: 10
        // and 21 instead of 0, over the same 255,255,255.
        EXPECT_EQ(argb("ButtonHoverBackgroundColor"), "10,255,255,255,");
        EXPECT_EQ(argb("ButtonHoverForegroundColor"), "0,159,159,159,");
        EXPECT_EQ(argb("ButtonPressedBackgroundColor"), "21,255,255,255,");
        EXPECT_EQ(argb("ButtonPressedForegroundColor"), "0,159,159,159,");
        EXPECT_TRUE(state["extendViewIntoTitleBar"].asBool());
        EXPECT_EQ(state["titleBarElement"], "AppTitleBar");
        EXPECT_EQ(state["preferredLaunchViewSize"]["width"], 900.0);
        EXPECT_EQ(state["preferredLaunchViewSize"]["height"], 600.0);
        EXPECT_EQ(state["preferredLaunchWindowingMode"], 1);
        EXPECT_EQ(state["preferredMinSize"]["width"], 900.0);
        EXPECT_TRUE(state["layoutScalingDisabled"].asBool());
        app.send(R"({"type":"close"})");
        EXPECT_EQ(app.waitForExit(20s), 0) << app.errors();
    }
}

TEST_F(AppProcessTest, FirstActivationNavigatesWithoutParameter) {
    AppProcess app(dir_);
    app.send(R"({"type":"activate","uri":"tervalo:open"})");
    Json::Value state = app.state();
    ASSERT_EQ(state["frame"]["history"].size(), 1u) << app.errors();
    EXPECT_EQ(state["frame"]["history"][0]["page"], "MainPage");
    // Asks for the member itself, since a comparison with null would also accept a parameter that
    // is present but null.
    EXPECT_FALSE(state["frame"]["history"][0].isMember("parameter"));
}

TEST_F(AppProcessTest, WindowCrossingsOf905ReachTheScriptOnce) {
    AppProcess app(dir_);
    app.send(R"({"type":"launch"})");
    // The script has to be running before the sizes change, because the test goes on to count the
    // events it prints.
    ASSERT_TRUE(app.waitForOutput([](const Json::Value& line) { return hasKey(line, "modules"); }))
        << app.errors();
    struct Case {
        const char* size;
        const char* layoutAfter;
    };
    // The rows build on each other, as the layout changes when the width crosses 905 and not at
    // each size. 904 stays narrow; 905 enters the wide layout with a bar of 905 - 310 = 595; 1000
    // and 1200 are on the same side, so 905x610 remains. 904.9 goes back to 900x600, which shows
    // that the width is not rounded up, and 1920 enters again with a bar of 1920 - 310 = 1610.
    const Case cases[] = {
        {R"({"type":"size","width":904,"height":600})", "900.000000x600.000000 bar 600.000000"},
        {R"({"type":"size","width":905,"height":610})", "905.000000x610.000000 bar 595.000000"},
        {R"({"type":"size","width":1000,"height":700})", "905.000000x610.000000 bar 595.000000"},
        {R"({"type":"size","width":1200,"height":800})", "905.000000x610.000000 bar 595.000000"},
        {R"({"type":"size","width":904.9,"height":600})", "900.000000x600.000000 bar 600.000000"},
        {R"({"type":"size","width":800,"height":600})", "900.000000x600.000000 bar 600.000000"},
        {R"({"type":"size","width":1920,"height":1080})", "1920.000000x1080.000000 bar 1610.000000"},
    };
    for (const auto& c : cases) {
        app.send(c.size);
        // Reading the state directly after the size line relies on the app handling control lines
        // in the order they were sent.
        EXPECT_EQ(layout(app.state()), c.layoutAfter) << c.size;
    }
    // Seven sizes make three crossings: in at 905, out at 904.9, in at 1920. The exact count below
    // then catches a surplus event that has already arrived.
    ASSERT_TRUE(app.waitForOutputCount([](const Json::Value& line) { return hasKey(line, "event"); }, 3))
        << app.errors();
    auto seen = events(app);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["event"], "ApplicationEnterFullScreen");
    EXPECT_EQ(seen[0]["args"][0]["width"], 905);
    EXPECT_EQ(seen[0]["args"][0]["height"], 610);
    // JsonCpp returns member names sorted, so "height" comes before "width"; the comparison also
    // rules out further members.
    EXPECT_EQ(seen[0]["args"][0].getMemberNames(), (std::vector<std::string>{"height", "width"}));
    EXPECT_EQ(seen[1]["event"], "ApplicationExistFullScreen");
    EXPECT_EQ(seen[1]["args"].size(), 0u);
    EXPECT_EQ(seen[2]["event"], "ApplicationEnterFullScreen");
    EXPECT_EQ(seen[2]["args"][0]["width"], 1920);
}

TEST_F(AppProcessTest, SecondLaunchShowsANewPageAndOnlyItWatchesTheWindow) {
    AppProcess app(dir_);
    app.send(R"({"type":"launch","arguments":"first"})");
    ASSERT_TRUE(app.waitForOutput([](const Json::Value& line) { return hasKey(line, "modules"); }))
        << app.errors();
    app.send(R"({"type":"launch","arguments":"second"})");
    // The replaced page's size handler must not run: it would act on a page that is gone.
    app.send(R"({"type":"size","width":1000,"height":700})");
    Json::Value state = app.state();
    ASSERT_EQ(state["frame"]["history"].size(), 2u);
    EXPECT_EQ(state["frame"]["history"][1]["parameter"], "second");
    // The new page follows the window: 1000 is past 905, and its bar is 1000 - 310 = 690.
    EXPECT_EQ(layout(state), "1000.000000x700.000000 bar 690.000000");
    app.send(R"({"type":"size","width":900,"height":600})");
    // One entry and one exit give two events. If the replaced page still watched the window as
    // well, each crossing could be reported twice.
    ASSERT_TRUE(app.waitForOutputCount([](const Json::Value& line) { return hasKey(line, "event"); }, 2));
    app.send(R"({"type":"close"})");
    // The exit is awaited before the events are read again, so the app can no longer print another
    // one after the count.
    EXPECT_EQ(app.waitForExit(20s), 0) << app.errors();
    auto seen = events(app);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["event"], "ApplicationEnterFullScreen");
    EXPECT_EQ(seen[1]["event"], "ApplicationExistFullScreen");
    // The new page shows the running script; it is not started again.
    auto output = app.output();
    EXPECT_EQ(std::count_if(output.begin(), output.end(),
                            [](const Json::Value& line) { return hasKey(line, "modules"); }),
              1);
}

TEST_F(AppProcessTest, WindowThatOpensWideKeepsTheDefaultLayoutUntilItsFirstSizeChange) {
    AppProcess app(dir_);
    app.send(R"({"type":"launch","width":1200,"height":800})");
    ASSERT_TRUE(app.waitForOutput([](const Json::Value& line) { return hasKey(line, "modules"); }))
        << app.errors();
    Json::Value state = app.state();
    EXPECT_EQ(state["window"]["width"], 1200.0);
    // The opening width of 1200 does not count as a crossing, so the page still has its narrow
    // default layout.
    EXPECT_EQ(layout(state), "900.000000x600.000000 bar 600.000000");
    // The size is the same as at launch; the size message itself is what makes the page compare
    // its width with 905.
    app.send(R"({"type":"size","width":1200,"height":800})");
    auto entered = app.waitForOutput([](const Json::Value& line) { return hasKey(line, "event"); });
    ASSERT_TRUE(entered);
    EXPECT_EQ((*entered)["event"], "ApplicationEnterFullScreen");
    EXPECT_EQ((*entered)["args"][0]["width"], 1200);
}

TEST_F(AppProcessTest, BadControlLinesAreAnsweredAndTheAppGoesOn) {
    AppProcess app(dir_);
    // Covers text that is no JSON, an unknown type, a width of the wrong kind, a key number out of
    // range and a missing key. The well-formed key lines further down use 65, so 300 is refused
    // for its value and not for its form.
    const char* lines[] = {
        "not json",
        R"({"type":"resize"})",
        R"({"type":"size","width":"wide"})",
        R"({"type":"keydown","key":300})",
        R"({"type":"keydown"})",
    };
    for (const char* line : lines) {
        app.send(line);
        // One reply is read per bad line, which keeps replies and lines paired. On time-out the
        // reply is null, which differs from "error" and fails the check.
        Json::Value reply = app.reply();
        EXPECT_EQ(reply["type"], "error") << line;
        EXPECT_FALSE(reply["message"].asString().empty());
    }
    app.send(R"({"type":"keydown","key":65})");
    app.send(R"({"type":"keyup","key":65})");
    EXPECT_EQ(app.state()["type"], "state");
    // The channel's end is the window closing.
    app.closeControl();
    EXPECT_EQ(app.waitForExit(20s), 0) << app.errors();
}

TEST_F(AppProcessTest, ModuleDrivesTheRealServiceAndRelaunchEndsTheApp) {
    // The home folder ends in "tester" and the application data root lies below it; that is where
    // the expected result of getCurrentUserName comes from.
    fs::create_directories(dir_ / "home" / "tester" / ".local" / "share");
    std::ofstream(dir_ / "clip.mp4") << "x";
    std::ofstream(dir_ / "upgrade.json")
        << R"({"items": [{"videopathreal": "C:/v/a.mp4"}, {"videopathreal": "/v/b c.mp4"}]})";
    // Stands in for the desktop's opener: it appends its first argument as a line to opened.txt,
    // so the test can read what was opened and in which order.
    std::ofstream(dir_ / "opener.sh")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "opened.txt").string() << "'\n";
    // A file written by ofstream is not executable, and the script has to be run as a program.
    fs::permissions(dir_ / "opener.sh", fs::perms::owner_all);
    AppOptions options;
    options.scenario = "methods";
    options.environment = {
        {"TERVALO_SHELL_OPENER", (dir_ / "opener.sh").string()},
        {"HOME", (dir_ / "home" / "tester").string()},
        {"TERVALO_APPDATA_ROOT", (dir_ / "home" / "tester" / ".local" / "share").string()}};
    AppProcess app(dir_, options);
    app.send(R"({"type":"launch"})");
    // This is the step the test treats as the last. No close line is sent afterwards: the app has
    // to end by itself, and with status 0.
    ASSERT_TRUE(app.waitForOutput(step("relaunchNewVersion"), 60s)) << app.errors();
    EXPECT_EQ(app.waitForExit(30s), 0) << app.errors();

    std::string clip = (dir_ / "clip.mp4").string();
    std::string missing = (dir_ / "missing.mp4").string();
    std::string upgrade = (dir_ / "upgrade.json").string();
    // Each step with its outcome: a value as JSON text, or "code|message".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"noConnection.showFileInFinder", "null"},
        {"noConnection.previewFile", "null"},
        {"noConnection.relaunchNewVersion", "false"},
        {"noConnection.getCompatibleUpgradeJSONFileVideoPathList", "[]"},
        {"noConnection.openURL", "false"},
        {"closeWindow", "null"},
        {"minimizeWindow", "null"},
        {"existFile", "false"},
        {"getCurrentUserName", "\"tester\""},
        {"launchAppService", "true"},
        {"openURL", "true"},
        {"showFileInFinder", "null"},
        {"showFileInFinder.missing", "ShowFileInFinderFailed|show file: " + missing + "in Finder falied"},
        {"previewFile", "null"},
        {"previewFile.missing", "PreviewFileFailed|preview file: " + missing + "in Finder falied"},
        // The service hands the list back with Windows separators.
        {"getCompatibleUpgradeJSONFileVideoPathList", R"(["C:\\v\\a.mp4","\\v\\b c.mp4"])"},
        {"getCompatibleUpgradeJSONFileVideoPathList.missing",
         "-1|getCompatibleUpgradeJSONFileVideoPathList file: " + upgrade + " failed"},
        {"inFlight.1", "true"},
        {"inFlight.2",
         "-1|getCompatibleUpgradeJSONFileVideoPathList file: " + (dir_ / "none.json").string() + " failed"},
        {"relaunchNewVersion.missing", "false"},
        {"relaunchNewVersion", "true"},
    };
    // Lines are gathered by step name, so the comparison does not depend on the order in which
    // overlapping calls settle.
    std::map<std::string, std::string> outcomes;
    Json::StreamWriterBuilder writer;
    // Without indentation the writer puts a value on one line, as the expected texts have it, for
    // example ["C:\\v\\a.mp4","\\v\\b c.mp4"].
    writer["indentation"] = "";
    for (const auto& line : app.output()) {
        if (!hasKey(line, "step")) {
            continue;
        }
        // A resolved step carries "value" and becomes JSON text, so a string keeps its quotes:
        // "tester". A rejected step has no "value" and becomes, for example, "-1|" followed by its
        // message.
        outcomes[line["step"].asString()] = line.isMember("value")
                                                ? Json::writeString(writer, line["value"])
                                                : line["code"].asString() + "|" + line["message"].asString();
    }
    for (const auto& [name, outcome] : expected) {
        // A step the script never printed is looked up as an empty text, which matches no expected
        // outcome.
        EXPECT_EQ(outcomes[name], outcome) << name;
    }
    auto seen = events(app);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["event"], "ApplicationAppServiceLoaded");
    // The service saw the connection close and exited by itself.
    EXPECT_NE(app.errors().find("exited with status 0"), std::string::npos) << app.errors();
    std::ifstream opened(dir_ / "opened.txt");
    // The whole log is compared at once, so an opening for one of the missing files, or one in
    // another order, would show up here.
    std::string log((std::istreambuf_iterator<char>(opened)), std::istreambuf_iterator<char>());
    // Showing a file opens its folder; previewing and relaunching open the file.
    EXPECT_EQ(log, "https://example.invalid/a?b=1\n" + dir_.string() + "\n" + clip +
                       "\nhttps://example.invalid/1\n" + clip + "\n");
}

TEST_F(AppProcessTest, WithoutTheFullTrustContractNothingIsLaunched) {
    AppOptions options;
    options.scenario = "nocontract";
    options.environment = {{"TERVALO_ABSENT_API_CONTRACTS", "Windows.ApplicationModel.FullTrustAppContract"}};
    AppProcess app(dir_, options);
    app.send(R"({"type":"launch"})");
    // Waits for the scenario's end marker before looking at the result of launchAppService.
    ASSERT_TRUE(app.waitForOutput(step("done"))) << app.errors();
    EXPECT_EQ((*app.waitForOutput(step("launchAppService")))["value"], false);
    app.send(R"({"type":"close"})");
    EXPECT_EQ(app.waitForExit(20s), 0);
    // Searched after the exit, so a process started late in the run could not go unnoticed.
    EXPECT_EQ(app.errors().find("full-trust process"), std::string::npos) << app.errors();
}

TEST_F(AppProcessTest, WithoutAControlChannelTheAppEndsWithItsScriptAndSaysHowItFailed) {
    fs::path broken = dir_ / "broken.js";
    std::ofstream(broken) << "const = ;\n";
    struct Case {
        const char* scenario;
        std::string bundle;
        int status;
        const char* line;
        const char* detail; // what Node.js itself says, or nothing
    };
    // The app's status tells success from failure and does not pass the script's own on: a script
    // ending with 5 gives status 3, and the 5 appears in the message. A signal, a syntax error and
    // a bundle that cannot be started give 3 as well.
    const Case cases[] = {
        {"exit0", "", 0, "tervalo: the script exited with status 0\n", nullptr},
        {"exit5", "", 3, "tervalo: the script failed: it exited with status 5\n", nullptr},
        {"throws", "", 3, "tervalo: the script failed: it exited with status 1\n", "failed on purpose"},
        {"rejects", "", 3, "tervalo: the script failed: it exited with status 1\n", "rejected on purpose"},
        {"killed", "", 3, "tervalo: the script failed: it was killed by signal 9 (SIGKILL)\n", nullptr},
        {"window", broken.string(), 3, "tervalo: the script failed: it exited with status 1\n",
         "SyntaxError"},
        {"window", (dir_ / "missing.js").string(), 3,
         "tervalo: the script could not be started: ", "missing.js"},
    };
    for (const auto& c : cases) {
        // The parentheses join the literal to the std::string first; without them the expression
        // would add two char pointers and not compile.
        SCOPED_TRACE(c.scenario + (" " + c.bundle));
        AppOptions options;
        options.scenario = c.scenario;
        // Drops the default "--control-fd 3". Without a channel no desktop keeps the app open, so
        // the script's end becomes the app's end.
        options.arguments = {};
        options.bundle = c.bundle;
        AppProcess app(dir_, options);
        EXPECT_EQ(app.waitForExit(60s), c.status) << app.errors();
        // Searches for a part of the text, which lets other diagnostics stand beside it and lets
        // the last row give just the beginning of its message.
        EXPECT_NE(app.errors().find(c.line), std::string::npos) << app.errors();
        if (c.detail != nullptr) {
            EXPECT_NE(app.errors().find(c.detail), std::string::npos) << app.errors();
        }
        if (c.status == 0) {
            EXPECT_EQ(app.errors().find("failed"), std::string::npos) << app.errors();
        }
    }
}

TEST_F(AppProcessTest, UnderAControlChannelAFailedScriptLeavesTheWindowToTheDesktop) {
    AppOptions options;
    options.scenario = "exit5";
    AppProcess app(dir_, options);
    app.send(R"({"type":"launch"})");
    // The same failure as "exit5" without a channel, but here it is reported and the app runs on.
    // Its status is then 0, set by the close line, and not 3.
    ASSERT_TRUE(app.waitForErrors("tervalo: the script failed: it exited with status 5\n")) << app.errors();
    EXPECT_EQ(app.state()["type"], "state") << "the app still answers its desktop";
    app.send(R"({"type":"close"})");
    EXPECT_EQ(app.waitForExit(20s), 0) << app.errors();
}

TEST_F(AppProcessTest, MissingCommunityProviderEndsTheStartNamingItsClass) {
    // A package folder like the build's, without the localisation package's library.
    fs::path package = dir_ / "package";
    fs::create_directories(package);
    for (const auto& entry : fs::directory_iterator(AppProcess::packageDir())) {
        std::string name = entry.path().filename().string();
        // Copies the program, its manifest, page and prelude and the libraries, leaving out
        // RNLocalize.so. Working on copies keeps the build's own folder unchanged for the other
        // tests.
        if (name == "tervalo" || name == "AppxManifest.json" || name == "MainPage.xaml" ||
            name == "NativeModulesPrelude.cjs" || (name.ends_with(".so") && name != "RNLocalize.so")) {
            fs::copy(entry.path(), package / name);
        }
    }
    AppOptions options;
    options.packageDir = package.string();
    AppProcess app(dir_, options);
    // Status 1 marks a start that failed, as opposed to 3 for a failed script.
    EXPECT_EQ(app.waitForExit(60s), 1) << app.errors();
    EXPECT_NE(app.errors().find("RNLocalize.ReactPackageProvider"), std::string::npos) << app.errors();
}

} // namespace
